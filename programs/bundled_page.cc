#include "programs/bundled_page.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace programs {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string BundledPage() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "page";
  std::string exe(path, static_cast<size_t>(length));
  std::string folder = exe.substr(0, exe.rfind('/') + 1);
  // Installed, the program is in PREFIX/bin and its page in PREFIX/share.
  std::string installed = folder + "../share/hangul-engine/page";
  if (!IsDirectory(folder + "page") && IsDirectory(installed)) return installed;
  return folder + "page";
}

}  // namespace programs
