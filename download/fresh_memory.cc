#include "download/fresh_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace fresh_memory {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Linux's synchronous collapse into a huge page (MADV_COLLAPSE, since 6.1):
// older C library headers lack the name, and an older kernel refuses it
// harmlessly.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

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

size_t Capacity(size_t size) {
  // Room for the allocator's header and a string's terminator.
  constexpr size_t kSlack = 64;
  if (size < kHugePage) return size;
  return ((size + kSlack + kHugePage - 1) & ~(kHugePage - 1)) - kSlack;
}

void PreferHugePages(const void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePage) return;
  // The small pages the block lies on.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = begin & ~(kPage - 1);
  const uintptr_t last = (begin + size + kPage - 1) & ~(kPage - 1);
  Advise(reinterpret_cast<const void*>(first), last - first, kHugePage,
         MADV_HUGEPAGE);
  // A huge page that begins on the block's first small page, which it
  // shares with the allocator's header: that page is mapped already, which
  // would keep the huge page from being made when the rest is touched.
  if (begin != first && (first & (kHugePage - 1)) == 0 &&
      last - first >= kHugePage) {
    madvise(reinterpret_cast<void*>(first), kHugePage, kCollapse);
  }
#endif
}

void AvoidHugePages(const void* data, size_t size) {
#ifdef MADV_NOHUGEPAGE
  Advise(data, size, kPage, MADV_NOHUGEPAGE);
#endif
}

void Prefault(const void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (size >= 4 * kPage) Advise(data, size, kPage, MADV_POPULATE_WRITE);
#endif
}

}  // namespace fresh_memory
