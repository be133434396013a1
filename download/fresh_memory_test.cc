#include "download/fresh_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

namespace {

const size_t kPage = platform::PageSize();
const size_t kHugePage = platform::HugePageSize();

// Fresh memory of `size` bytes on a huge-page boundary, as a reservation
// rounded by fresh_memory::Capacity() comes to lie.
class AlignedMapping {
 public:
  explicit AlignedMapping(size_t size) : size_(size + kHugePage) {
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mapped_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped_);
    data_ = mapped_ + ((kHugePage - begin % kHugePage) % kHugePage);
  }
  ~AlignedMapping() {
    if (mapped_ != nullptr) munmap(mapped_, size_);
  }
  AlignedMapping(const AlignedMapping&) = delete;
  AlignedMapping& operator=(const AlignedMapping&) = delete;

  char* data() const { return mapped_ == nullptr ? nullptr : data_; }

 private:
  size_t size_;
  char* mapped_ = nullptr;
  char* data_ = nullptr;
};

// The VmFlags of the mapping that holds `address` in /proc/self/smaps
// ("rd wr mr mw me ac hg", say), or "" if none does.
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

bool Marked(const void* address, const char* flag) {
  return FlagsAt(address).find(std::string(" ") + flag + " ") !=
         std::string::npos;
}

// A block of four huge pages whose first bytes hold a text of a little more
// than three of them: huge pages for those three, and small pages for the
// last, which the text fills only in part, so that no huge page counts in
// the process's memory for bytes never used.
TEST(FreshMemory, HugePagesWhereTheTextFillsThemSmallPagesPastIt) {
  if (FlagsAt(&kPage).empty()) GTEST_SKIP() << "no /proc/self/smaps";
  AlignedMapping block(4 * kHugePage);
  ASSERT_NE(block.data(), nullptr);
  char* const data = block.data();
  const size_t text = 3 * kHugePage + 100 * kPage + 17;
  fresh_memory::PreferHugePages(data, text);
  fresh_memory::AvoidHugePages(data + text, 4 * kHugePage - text);
  if (!Marked(data, "hg")) GTEST_SKIP() << "no transparent huge pages";

  struct Case {
    size_t offset;
    const char* flag;
  };
  const Case cases[] = {
      {0, "hg"},
      {3 * kHugePage - 1, "hg"},
      // The text's last bytes, in the fourth huge page.
      {3 * kHugePage, nullptr},
      {text, nullptr},
      // The first whole page past the text, and the block's last byte.
      {text - text % kPage + kPage, "nh"},
      {4 * kHugePage - 1, "nh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    if (c.flag != nullptr) {
      EXPECT_TRUE(Marked(data + c.offset, c.flag)) << FlagsAt(data + c.offset);
    } else {
      EXPECT_FALSE(Marked(data + c.offset, "hg"));
      EXPECT_FALSE(Marked(data + c.offset, "nh"));
    }
  }
}

}  // namespace
