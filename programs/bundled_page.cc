#include "programs/bundled_page.h"

#include <sys/stat.h>

#include "platform/executable_path.h"

namespace programs {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string BundledPage() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return "page";
  const std::string folder = exe.substr(0, exe.rfind('/') + 1);
  // Installed, the program is in PREFIX/bin and its page in PREFIX/share.
  const std::string installed = folder + "../share/hangul-engine/page";
  if (!IsDirectory(folder + "page") && IsDirectory(installed)) return installed;
  return folder + "page";
}

}  // namespace programs
