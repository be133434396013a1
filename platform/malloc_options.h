// Tuning of the C library's allocator, where it has the knob (glibc's
// mallopt); elsewhere each call does nothing and returns false.
#ifndef PLATFORM_MALLOC_OPTIONS_H_
#define PLATFORM_MALLOC_OPTIONS_H_

#include <cstddef>

namespace platform {

enum class MallocOption {
  // Blocks of at least this many bytes are mapped on their own, and
  // unmapped when freed; a fixed value, where glibc's would slide up.
  kMmapThreshold,
  // Free memory at the top of the heap beyond this many bytes goes back to
  // the system.
  kTrimThreshold,
  // At most this many heaps (arenas) for all threads.
  kArenaMax,
};

// Sets `option` to `value`; true if the allocator took it.
bool SetMallocOption(MallocOption option, size_t value);

// The bytes the allocator keeps before each block it hands out; a block
// reserved this much short of a whole number of pages fills them.
size_t MallocHeaderBytes();

}  // namespace platform

#endif  // PLATFORM_MALLOC_OPTIONS_H_
