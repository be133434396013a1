#include "programs/bundled_page.h"

#include "platform/executable_path.h"

namespace programs {

std::string BundledPage() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return "page";
  return exe.substr(0, exe.rfind('/') + 1) + "page";
}

}  // namespace programs
