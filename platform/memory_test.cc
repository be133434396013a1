#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An anonymous mapping of `pages` pages, at an address that is a multiple
// of `align` (a power of two, at least the page size).
class Mapping {
 public:
  Mapping(size_t pages, size_t align)
      : size_(pages * platform::PageSize() + align) {
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    mapped_ = static_cast<char*>(mapped);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped_);
    data_ = mapped_ + ((align - begin % align) % align);
  }
  ~Mapping() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  char* data() const { return data_; }

 private:
  size_t size_;
  char* mapped_ = nullptr;
  char* data_ = nullptr;
};

// How many of the `pages` pages from `data` are in memory, by mincore.
size_t Resident(const char* data, size_t pages) {
  std::vector<unsigned char> flags(pages);
  if (mincore(const_cast<char*>(data), pages * platform::PageSize(),
              flags.data()) != 0) {
    return 0;
  }
  size_t count = 0;
  for (unsigned char flag : flags) count += flag & 1;
  return count;
}

// The VmFlags of the mapping that holds `address` in /proc/self/smaps, with
// a space at each end, or "" if none does.
std::string FlagsAt(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool IsPowerOfTwo(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The kernel maps memory a page at a time: writing one byte of a page
// brings in that page and none beside it.
TEST(PageSize, IsTheUnitTheKernelMapsIn) {
  const size_t page = platform::PageSize();
  ASSERT_TRUE(IsPowerOfTwo(page));
  EXPECT_TRUE(IsPowerOfTwo(platform::HugePageSize()));
  EXPECT_GT(platform::HugePageSize(), page);
  Mapping block(3, page);
  ASSERT_NE(block.data(), nullptr);
  block.data()[page + page / 2] = 1;
  EXPECT_EQ(Resident(block.data(), 3), 1u);
  block.data()[page - 1] = 1;
  EXPECT_EQ(Resident(block.data(), 3), 2u);
}

TEST(Advise, PopulateWriteMapsEveryPageAtOnce) {
  if (!platform::CanAdvise(platform::Advice::kPopulateWrite)) {
    GTEST_SKIP() << "the C library does not name MADV_POPULATE_WRITE";
  }
  Mapping block(16, platform::PageSize());
  ASSERT_NE(block.data(), nullptr);
  ASSERT_EQ(Resident(block.data(), 16), 0u);
  if (!platform::Advise(block.data(), 16 * platform::PageSize(),
                        platform::Advice::kPopulateWrite)) {
    GTEST_SKIP() << "the kernel refuses MADV_POPULATE_WRITE";
  }
  EXPECT_EQ(Resident(block.data(), 16), 16u);
}

// Each piece of advice shows in the mapping's flags: "hg" for huge pages,
// "nh" for none.
TEST(Advise, HugePageAdviceMarksTheMapping) {
  const size_t huge_page = platform::HugePageSize();
  const size_t pages = 2 * huge_page / platform::PageSize();
  Mapping block(pages, huge_page);
  ASSERT_NE(block.data(), nullptr);
  if (FlagsAt(block.data()).empty()) GTEST_SKIP() << "no /proc/self/smaps";
  struct Case {
    platform::Advice advice;
    const char* flag;
  };
  const Case cases[] = {{platform::Advice::kHugePages, " hg "},
                        {platform::Advice::kNoHugePages, " nh "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    if (!platform::CanAdvise(c.advice)) continue;
    if (!platform::Advise(block.data(), huge_page, c.advice)) {
      GTEST_SKIP() << "the kernel has no transparent huge pages";
    }
    EXPECT_NE(FlagsAt(block.data()).find(c.flag), std::string::npos)
        << FlagsAt(block.data());
  }
}

// Off for a process that turned them off, whatever the kernel's mode.
TEST(HugePagesOffered, FalseOnceTurnedOffForTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!platform::TurnOffHugePages()) _exit(3);
    _exit(platform::HugePagesOffered() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot turn them off here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Advise, RefusedOffAPageBoundaryOrWhereUnknown) {
  Mapping block(2, platform::PageSize());
  ASSERT_NE(block.data(), nullptr);
  EXPECT_FALSE(platform::Advise(block.data() + 1, platform::PageSize(),
                                platform::Advice::kNoHugePages));
  EXPECT_FALSE(
      platform::Advise(block.data(), 0, platform::Advice::kNoHugePages));
}

}  // namespace
