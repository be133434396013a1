// The process's limit on open files. A server holds one descriptor per
// connection, and the usual soft limit of 1,024 is far below the thousands
// of tabs it can serve; the hard limit is what an unprivileged process
// may raise it to.
#ifndef PLATFORM_OPEN_FILE_LIMIT_H_
#define PLATFORM_OPEN_FILE_LIMIT_H_

#include <cstdint>
#include <string>

namespace platform {

struct OpenFileLimit {
  uint64_t before = 0;  // the soft limit found
  uint64_t now = 0;     // the soft limit in force after raising it
  uint64_t hard = 0;    // the hard limit; "unlimited" counts as UINT64_MAX
  std::string error;    // why getrlimit or setrlimit failed, or ""
};

// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard limit,
// or to the kernel's ceiling (/proc/sys/fs/nr_open) when the hard limit is
// unlimited. Never lowers it. On failure the limit is left as it was and
// `error` says why.
OpenFileLimit RaiseOpenFileLimit();

// One line for a person, such as "Open files: up to 65536 (raised from
// 1024)" or "Open files: up to 1024, as many as the system allows".
std::string DescribeOpenFileLimit(const OpenFileLimit& limit);

}  // namespace platform

#endif  // PLATFORM_OPEN_FILE_LIMIT_H_
