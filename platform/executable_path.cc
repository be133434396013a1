#include "platform/executable_path.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string ExecutablePath() {
#if defined(__linux__)
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  // A path as long as the buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return "";
  return std::string(path, static_cast<size_t>(length));
#else
  return "";
#endif
}

}  // namespace platform
