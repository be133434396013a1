/*
 * Raises the soft open-file limit and describes the outcome in one line. RaiseOpenFileLimit reads
 * both limits with getrlimit and aims at the hard limit, or at the kernel ceiling when the hard
 * limit is unlimited. It calls setrlimit only to go up. DescribeOpenFileLimit then reads the
 * struct that RaiseOpenFileLimit filled.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {
namespace {

// Unlimited becomes UINT64_MAX, so it compares above every finite count.
uint64_t Count(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max()
                                : static_cast<uint64_t>(value);
}

// setrlimit refuses RLIM_INFINITY for RLIMIT_NOFILE; the kernel's own
// ceiling is the most an unlimited hard limit really allows.
rlim_t KernelCeiling() {
  rlim_t ceiling = 1 << 20;  // the kernel's default nr_open
  if (FILE* file = std::fopen("/proc/sys/fs/nr_open", "r")) {
    unsigned long long value = 0;
    // A zero or unparsable value keeps the default.
    if (std::fscanf(file, "%llu", &value) == 1 && value > 0) ceiling = value;
    std::fclose(file);
  }
  return ceiling;
}

}  // namespace

OpenFileLimit RaiseOpenFileLimit() {
  OpenFileLimit result;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  result.before = result.now = Count(limit.rlim_cur);
  result.hard = Count(limit.rlim_max);
  rlim_t target =
      limit.rlim_max == RLIM_INFINITY ? KernelCeiling() : limit.rlim_max;
  // Example: with soft 1024 and hard 4096, soft becomes 4096. With soft already 4096, or
  // unlimited, nothing is called and now stays equal to before.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      result.error = std::strerror(errno);
      return result;
    }
    result.now = Count(target);
  }
  return result;
}

std::string DescribeOpenFileLimit(const OpenFileLimit& limit) {
  std::string text = "Open files: up to " + std::to_string(limit.now);
  if (!limit.error.empty()) {
    return text + " (could not raise it: " + limit.error + ")";
  }
  if (limit.now > limit.before) {
    return text + " (raised from " + std::to_string(limit.before) + ")";
  }
  return text + ", as many as the system allows";
}

}  // namespace platform
