#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
// A C library older than the kernel's headers lacks the newest advice's
// name: the kernel's own header has it.
#if defined(__linux__) && !defined(MADV_COLLAPSE) && __has_include(<linux/mman.h>)
#include <linux/mman.h>
#endif

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// The advice's number, or -1 where no header names it: guessing a number
// could ask an unknown kernel for something else.
int AdviceNumber(Advice advice) {
  switch (advice) {
    case Advice::kHugePages:
#ifdef MADV_HUGEPAGE
      return MADV_HUGEPAGE;
#else
      return -1;
#endif
    case Advice::kNoHugePages:
#ifdef MADV_NOHUGEPAGE
      return MADV_NOHUGEPAGE;
#else
      return -1;
#endif
    case Advice::kCollapseNow:
#ifdef MADV_COLLAPSE
      return MADV_COLLAPSE;
#else
      return -1;
#endif
    case Advice::kPopulateWrite:
#ifdef MADV_POPULATE_WRITE
      return MADV_POPULATE_WRITE;
#else
      return -1;
#endif
  }
  return -1;
}

size_t ReadPageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

size_t ReadHugePageSize() {
  size_t size = size_t{2} << 20;
  if (FILE* file = std::fopen(
          "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
    unsigned long long value = 0;
    // Only a power of two above the page size makes sense as one.
    if (std::fscanf(file, "%llu", &value) == 1 && value > PageSize() &&
        (value & (value - 1)) == 0) {
      size = static_cast<size_t>(value);
    }
    std::fclose(file);
  }
  return size;
}

bool ReadHugePagesOffered() {
#if defined(__linux__) && defined(PR_GET_THP_DISABLE)
  if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) != 0) return false;
  char mode[128] = {};
  FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
  if (file == nullptr) return false;
  const size_t count = std::fread(mode, 1, sizeof(mode) - 1, file);
  std::fclose(file);
  mode[count] = '\0';
  // The mode in force is the one in brackets.
  return std::strstr(mode, "[always]") != nullptr ||
         std::strstr(mode, "[madvise]") != nullptr;
#else
  return false;
#endif
}

}  // namespace

size_t PageSize() {
  static const size_t size = ReadPageSize();
  return size;
}

size_t HugePageSize() {
  static const size_t size = ReadHugePageSize();
  return size;
}

// Not kept: a child the process starts may have turned them off.
bool HugePagesOffered() { return ReadHugePagesOffered(); }

bool TurnOffHugePages() {
#if defined(__linux__) && defined(PR_SET_THP_DISABLE)
  return prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
#else
  return false;
#endif
}

bool CanAdvise(Advice advice) { return AdviceNumber(advice) >= 0; }

bool Advise(const void* data, size_t size, Advice advice) {
  const int number = AdviceNumber(advice);
  if (number < 0 || size == 0) return false;
  return madvise(const_cast<void*>(data), size, number) == 0;
}

}  // namespace platform
