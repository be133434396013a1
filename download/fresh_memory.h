// Filling a large buffer that has just been allocated. The kernel maps
// fresh memory a page at a time, on the first write to each page, and in
// a virtual machine each of those faults costs far more than writing the
// page: a table of megabytes would spend more time in faults than in its
// parse. These calls only advise the kernel; the bytes and the program's
// behaviour are the same with or without them, and where the kernel lacks
// a feature the call does nothing (platform/memory.h gives the advice).
#ifndef DOWNLOAD_FRESH_MEMORY_H_
#define DOWNLOAD_FRESH_MEMORY_H_

#include <cstddef>

namespace fresh_memory {

// The capacity to reserve for a block that will hold `size` bytes. For
// megabytes, a little less than a whole number of huge pages: the
// C library then maps the block on its own, a whole number of huge pages
// long, which the kernel places on a huge-page boundary, so that the
// block's first bytes can have a huge page too. What lies past `size` is
// never touched and costs no memory.
size_t Capacity(size_t size);

// Asks for huge pages in the whole huge pages made of the small pages
// that [data, data + size), a block of the caller's own that will be
// filled, lies on: a later fault maps one of them at once. When the block
// begins on a huge-page boundary's first small page (as one reserved with
// Capacity does), that huge page is made at once, the small page that the
// allocator's header already took folded into it. Worth it only for
// blocks of megabytes.
void PreferHugePages(const void* data, size_t size);

// Keeps the small pages that lie wholly inside [data, data + size) out of
// huge pages, even on a system that makes huge pages of all fresh memory:
// for the part of a block that may be only partly used, where a huge page
// would count whole in the process's memory.
void AvoidHugePages(const void* data, size_t size);

// Maps the whole pages inside [data, data + size) now, in one call, for
// bytes about to be written.
void Prefault(const void* data, size_t size);

}  // namespace fresh_memory

#endif  // DOWNLOAD_FRESH_MEMORY_H_
