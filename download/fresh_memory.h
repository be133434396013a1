// Filling a large buffer that has just been allocated. The kernel maps
// fresh memory a page at a time, on the first write to each page, and in
// a virtual machine each of those faults costs far more than writing the
// page: a table of megabytes would spend more time in faults than in its
// parse. These calls only advise the kernel; the bytes and the program's
// behaviour are the same with or without them, and where the kernel lacks
// a feature the call does nothing.
#ifndef DOWNLOAD_FRESH_MEMORY_H_
#define DOWNLOAD_FRESH_MEMORY_H_

#include <cstddef>

namespace fresh_memory {

// Asks for huge pages in the whole 2 MiB pages inside [data, data + size),
// a block of the caller's own: a later fault maps one of them at once.
// Worth it only for blocks of megabytes that will be filled.
void PreferHugePages(const void* data, size_t size);

// Maps the whole pages inside [data, data + size) now, in one call, for
// bytes about to be written.
void Prefault(const void* data, size_t size);

}  // namespace fresh_memory

#endif  // DOWNLOAD_FRESH_MEMORY_H_
