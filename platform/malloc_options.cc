#include "platform/malloc_options.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool SetMallocOption(MallocOption option, size_t value) {
#if defined(__GLIBC__)
  if (value > static_cast<size_t>(INT_MAX)) return false;
  int parameter = 0;
  switch (option) {
    case MallocOption::kMmapThreshold:
      parameter = M_MMAP_THRESHOLD;
      break;
    case MallocOption::kTrimThreshold:
      parameter = M_TRIM_THRESHOLD;
      break;
    case MallocOption::kArenaMax:
      parameter = M_ARENA_MAX;
      break;
  }
  return mallopt(parameter, static_cast<int>(value)) == 1;
#else
  (void)option;
  (void)value;
  return false;
#endif
}

// glibc's chunk header is two words; the slack covers any allocator that
// keeps up to eight.
size_t MallocHeaderBytes() { return 8 * sizeof(void*); }

}  // namespace platform
