// install-native-host and uninstall-native-host: the host manifest that
// tells a Chromium-family browser where the native host is and which
// extension may start it.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/executable_path.h"
#include "programs/native_host_main.h"
#include "programs/native_messaging.h"

namespace native_host_command {
namespace {

constexpr char kInstallUsage[] =
    "Usage: hangul-engine install-native-host [--user-data-dir DIR]\n"
    "                                         [--browser chromium|chrome]\n"
    "       hangul-engine uninstall-native-host [same options]\n"
    "\n"
    "Writes (or removes) the manifest \"hangul_engine.native_host.json\" that\n"
    "lets the Korean input extension start this program as its native host.\n"
    "The manifest names this program by its absolute path, so install again\n"
    "after moving it.\n"
    "\n"
    "  --user-data-dir DIR  the browser profile folder to install into\n"
    "                       (DIR/NativeMessagingHosts/). Default: the user's\n"
    "                       folder of the chosen browser, under\n"
    "                       $XDG_CONFIG_HOME or ~/.config.\n"
    "  --browser NAME       chromium (default) or chrome.\n"
    "  --help               show this text.\n";

std::string ThisProgram() { return platform::ExecutablePath(); }

// Creates `path` and its missing parents, as `mkdir -p` does.
bool MakeDirectories(const std::string& path) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DefaultUserDataDir(const std::string& browser) {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else if (home && home[0] != '\0') {
    config = std::string(home) + "/.config";
  } else {
    return std::string();
  }
  return config + (browser == "chrome" ? "/google-chrome" : "/chromium");
}

std::string Manifest(const std::string& program) {
  std::string json = "{\n  \"name\": \"";
  json += kHostName;
  json += "\",\n  \"description\": \"Korean input: the hangul-engine\",\n";
  json += "  \"path\": ";
  native_messaging::AppendJsonString(program, &json);
  json += ",\n  \"type\": \"stdio\",\n  \"allowed_origins\": [\"";
  json += "chrome-extension://";
  json += kExtensionId;
  json += "/\"]\n}\n";
  return json;
}

}  // namespace

int InstallMain(int argc, char** argv) {
  const bool install = std::strcmp(argv[0], "install-native-host") == 0;
  std::string user_data_dir;
  std::string browser = "chromium";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kInstallUsage, stdout);
      return 0;
    } else if (arg == "--user-data-dir" && i + 1 < argc && argv[i + 1][0]) {
      user_data_dir = argv[++i];
    } else if (arg == "--browser" && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "chromium") == 0 ||
                std::strcmp(argv[i + 1], "chrome") == 0)) {
      browser = argv[++i];
    } else {
      std::fprintf(stderr, "hangul-engine %s: bad argument '%s'\n\n%s", argv[0],
                   arg.c_str(), kInstallUsage);
      return 2;
    }
  }
  if (user_data_dir.empty()) user_data_dir = DefaultUserDataDir(browser);
  if (user_data_dir.empty()) {
    std::fprintf(stderr,
                 "hangul-engine %s: neither HOME nor XDG_CONFIG_HOME is set; "
                 "name a --user-data-dir\n",
                 argv[0]);
    return 2;
  }
  std::string folder = user_data_dir + "/NativeMessagingHosts";
  std::string file = folder + "/" + kHostName + ".json";

  if (!install) {
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "hangul-engine %s: cannot remove %s: %s\n", argv[0],
                   file.c_str(), std::strerror(errno));
      return 1;
    }
    std::printf("Removed %s\n", file.c_str());
    return 0;
  }

  std::string program = ThisProgram();
  if (program.empty()) {
    std::fprintf(stderr, "hangul-engine %s: cannot find this program's path\n",
                 argv[0]);
    return 1;
  }
  if (!MakeDirectories(folder)) {
    std::fprintf(stderr, "hangul-engine %s: cannot create %s: %s\n", argv[0],
                 folder.c_str(), std::strerror(errno));
    return 1;
  }
  // Written beside and renamed over, so a browser never reads half a file.
  std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << Manifest(program);
    out.close();
    if (!out) {
      std::fprintf(stderr, "hangul-engine %s: cannot write %s\n", argv[0],
                   temporary.c_str());
      unlink(temporary.c_str());
      return 1;
    }
  }
  if (rename(temporary.c_str(), file.c_str()) != 0) {
    std::fprintf(stderr, "hangul-engine %s: cannot write %s: %s\n", argv[0],
                 file.c_str(), std::strerror(errno));
    unlink(temporary.c_str());
    return 1;
  }
  std::printf("Installed %s\n", file.c_str());
  return 0;
}

}  // namespace native_host_command
