#include "download/fresh_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace fresh_memory {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// The whole `unit`-aligned pieces inside [data, data + size): calls
// madvise with `advice` on them, if there is any.
void Advise(const void* data, size_t size, uintptr_t unit, int advice) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + unit - 1) & ~(unit - 1);
  const uintptr_t last = (begin + size) & ~(unit - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, advice);
  }
}

}  // namespace

void PreferHugePages(const void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  if (size >= kHugePage) Advise(data, size, kHugePage, MADV_HUGEPAGE);
#endif
}

void Prefault(const void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size >= 4 * kPage) Advise(data, size, kPage, MADV_POPULATE_WRITE);
#endif
}

}  // namespace fresh_memory
