#include "download/fresh_memory.h"

#include <algorithm>
#include <cstdint>

#include "platform/malloc_options.h"
#include "platform/memory.h"

namespace fresh_memory {
namespace {

// The whole `unit`-aligned pieces inside [data, data + size): gives
// `advice` on them, if there is any.
void Advise(const void* data, size_t size, uintptr_t unit,
            platform::Advice advice) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + unit - 1) & ~(unit - 1);
  const uintptr_t last = (begin + size) & ~(unit - 1);
  if (last > first) {
    platform::Advise(reinterpret_cast<const void*>(first), last - first,
                     advice);
  }
}

}  // namespace

size_t Capacity(size_t size) {
  // Room for the allocator's header and a string's terminator.
  const size_t slack = std::max<size_t>(64, platform::MallocHeaderBytes() + 1);
  const size_t huge_page = platform::HugePageSize();
  if (size < huge_page) return size;
  return ((size + slack + huge_page - 1) & ~(huge_page - 1)) - slack;
}

void PreferHugePages(const void* data, size_t size) {
  const uintptr_t page = platform::PageSize();
  const uintptr_t huge_page = platform::HugePageSize();
  if (size < huge_page) return;
  // The small pages the block lies on.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = begin & ~(page - 1);
  const uintptr_t last = (begin + size + page - 1) & ~(page - 1);
  Advise(reinterpret_cast<const void*>(first), last - first, huge_page,
         platform::Advice::kHugePages);
  // A huge page that begins on the block's first small page, which it
  // shares with the allocator's header: that page is mapped already, which
  // would keep the huge page from being made when the rest is touched.
  if (begin != first && (first & (huge_page - 1)) == 0 &&
      last - first >= huge_page) {
    platform::Advise(reinterpret_cast<const void*>(first), huge_page,
                     platform::Advice::kCollapseNow);
  }
}

void AvoidHugePages(const void* data, size_t size) {
  Advise(data, size, platform::PageSize(), platform::Advice::kNoHugePages);
}

void Prefault(const void* data, size_t size) {
  const size_t page = platform::PageSize();
  if (size >= 4 * page) {
    Advise(data, size, page, platform::Advice::kPopulateWrite);
  }
}

}  // namespace fresh_memory
