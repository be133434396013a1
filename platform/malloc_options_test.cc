#include "platform/malloc_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

// A sanitizer's allocator takes malloc over, whatever glibc's mallopt took.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HANGUL_SANITIZED_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HANGUL_SANITIZED_MALLOC 1
#endif

// Whether `address` lies in the heap that grows by brk, by /proc/self/maps.
bool InBrkHeap(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("[heap]") == std::string::npos) continue;
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end) {
      return begin <= at && at < end;
    }
  }
  return false;
}

// The threshold decides where a large block comes from: below it the
// heap, from it on a mapping of its own.
TEST(MallocOptions, MmapThresholdDecidesWhereLargeBlocksLie) {
#ifdef HANGUL_SANITIZED_MALLOC
  GTEST_SKIP() << "a sanitizer's allocator serves malloc";
#endif
  constexpr size_t kBlock = 8 << 20;
  // Mapped first: a block the heap's free top could hold would come from
  // there whatever the threshold.
  if (!platform::SetMallocOption(platform::MallocOption::kMmapThreshold,
                                 1 << 20)) {
    GTEST_SKIP() << "the allocator has no mallopt (not glibc, or sanitized)";
  }
  void* mapped = std::malloc(kBlock);
  ASSERT_NE(mapped, nullptr);
  EXPECT_FALSE(InBrkHeap(mapped));
  std::free(mapped);

  ASSERT_TRUE(platform::SetMallocOption(platform::MallocOption::kMmapThreshold,
                                        16 << 20));
  void* in_heap = std::malloc(kBlock);
  ASSERT_NE(in_heap, nullptr);
  std::memset(in_heap, 1, kBlock);
  EXPECT_TRUE(InBrkHeap(in_heap));
  std::free(in_heap);

  // Beyond what mallopt's int can carry.
  EXPECT_FALSE(platform::SetMallocOption(platform::MallocOption::kMmapThreshold,
                                         std::numeric_limits<size_t>::max()));
}

}  // namespace
