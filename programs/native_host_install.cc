// install-native-host and uninstall-native-host: the host manifests that
// tell a browser where the native host is and which extension may start
// it, for one user or for the whole system.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "programs/native_host_locations.h"
#include "programs/native_host_main.h"
#include "programs/native_messaging.h"

namespace native_host_command {
namespace {

// Printed to standard output for --help and after the error line on standard error for bad
// arguments.
constexpr char kInstallUsage[] =
    "Usage: hangul-engine install-native-host [--browser NAME]...\n"
    "                                         [--user-data-dir DIR]\n"
    "       hangul-engine install-native-host --system [--root DIR]\n"
    "                                         [--program PATH]\n"
    "       hangul-engine uninstall-native-host [the same options]\n"
    "\n"
    "Writes (or removes) the manifest \"hangul_engine.native_host.json\" that\n"
    "lets the Korean input extension start this program as its native host,\n"
    "and says what it wrote where. With no option, it registers the host for\n"
    "this user, every profile included, in each browser it finds (Chromium,\n"
    "Google Chrome, Firefox). The manifest names this program by its\n"
    "absolute path, so install again after moving it.\n"
    "\n"
    "  --browser NAME       chromium, chrome or firefox; again for more than\n"
    "                       one. Default: every browser found.\n"
    "  --user-data-dir DIR  one Chromium or Chrome user data folder\n"
    "                       (DIR/NativeMessagingHosts/) instead of the\n"
    "                       user's own, for a browser started with\n"
    "                       --user-data-dir.\n"
    "  --system             for every user, in the folders the browsers read\n"
    "                       system-wide (run as root); all three browsers\n"
    "                       unless --browser is given.\n"
    "  --root DIR           with --system: write under DIR instead of /, as\n"
    "                       packaging does.\n"
    "  --program PATH       the program the manifest names. Default: this\n"
    "                       one.\n"
    "  --help               show this text.\n";

// Filled by ParseOptions. An empty `browsers` means the default set, which ChooseLocations and
// SystemLocations pick per mode; an empty `program` means this executable's own path.
struct Options {
  bool install = true;
  bool system = false;
  std::vector<Browser> browsers;
  std::string user_data_dir;
  std::string root;
  std::string program;
};

enum class Parsed { kRun, kHelp, kBad };

// argv[0] is the subcommand name, not the executable. Returns kBad after printing the reason and
// usage, and kHelp at the first --help even if later arguments are bad.
Parsed ParseOptions(int argc, char** argv, Options* options) {
  // Any subcommand name other than install-native-host means uninstall.
  options->install = std::strcmp(argv[0], "install-native-host") == 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option's value must be the next argument and non-empty; `--browser ""` or a trailing
    // `--root` is a bad argument.
    const bool has_value = i + 1 < argc && argv[i + 1][0] != '\0';
    Browser browser;
    if (arg == "--help" || arg == "-h") {
      return Parsed::kHelp;
    } else if (arg == "--browser" && has_value &&
               BrowserNamed(argv[i + 1], &browser)) {
      options->browsers.push_back(browser);
      ++i;
    } else if (arg == "--user-data-dir" && has_value) {
      options->user_data_dir = argv[++i];
    } else if (arg == "--system") {
      options->system = true;
    } else if (arg == "--root" && has_value && argv[i + 1][0] == '/') {
      options->root = argv[++i];
    } else if (arg == "--program" && has_value && argv[i + 1][0] == '/') {
      options->program = argv[++i];
    } else {
      std::fprintf(stderr, "hangul-engine %s: bad argument '%s'\n\n%s", argv[0],
                   arg.c_str(), kInstallUsage);
      return Parsed::kBad;
    }
  }
  // Checked after the whole loop, so conflicts are found whatever order the options came in.
  const char* conflict = nullptr;
  if (options->system && !options->user_data_dir.empty()) {
    conflict = "--system and --user-data-dir exclude each other";
  } else if (!options->system && !options->root.empty()) {
    conflict = "--root goes with --system";
  } else if (!options->user_data_dir.empty()) {
    // Only an explicit firefox conflicts; with no --browser, ChooseLocations defaults to Chromium.
    for (Browser browser : options->browsers) {
      if (browser == Browser::kFirefox) {
        conflict = "--user-data-dir is for chromium and chrome";
      }
    }
  }
  if (conflict) {
    std::fprintf(stderr, "hangul-engine %s: %s\n\n%s", argv[0], conflict,
                 kInstallUsage);
    return Parsed::kBad;
  }
  return Parsed::kRun;
}

std::string ThisProgram() { return platform::ExecutablePath(); }

// Creates `path` and its missing parents, as `mkdir -p` does.
bool MakeDirectories(const std::string& path) {
  // For "/a/b" it makes "/a" and then "/a/b". The search starts at index 2, so the root slash
  // never yields an empty prefix, and npos makes substr return the whole path on the last round.
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string prefix = path.substr(0, slash);
    // EEXIST is accepted for each prefix, including an existing file, so the final stat is what
    // proves the target is a directory.
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Chromium and Chrome admit extensions by origin, Firefox by add-on id.
std::string Manifest(Browser browser, const std::string& program) {
  // The program path goes through AppendJsonString, so quotes or backslashes in it stay valid
  // JSON.
  std::string json = "{\n  \"name\": \"";
  json += kHostName;
  json += "\",\n  \"description\": \"Korean input: the hangul-engine\",\n";
  json += "  \"path\": ";
  native_messaging::AppendJsonString(program, &json);
  json += ",\n  \"type\": \"stdio\",\n";
  if (browser == Browser::kFirefox) {
    json += "  \"allowed_extensions\": [\"";
    json += kGeckoId;
  } else {
    // Chromium-style origins end with a slash after the extension id.
    json += "  \"allowed_origins\": [\"chrome-extension://";
    json += kExtensionId;
    json += "/";
  }
  json += "\"]\n}\n";
  return json;
}

// Written beside and renamed over, so a browser never reads half a file.
bool WriteFile(const std::string& file, const std::string& text,
               const char* command) {
  // The temporary file sits in the same folder, so rename replaces the manifest in one step on the
  // same file system.
  std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close so a failed open, a failed write and a failed flush all land here.
    if (!out) {
      std::fprintf(stderr, "hangul-engine %s: cannot write %s\n", command,
                   temporary.c_str());
      unlink(temporary.c_str());
      return false;
    }
  }
  // chmod sets 0644 whatever the umask, so a system-wide manifest written by root stays readable
  // by every user's browser.
  if (chmod(temporary.c_str(), 0644) != 0 ||
      rename(temporary.c_str(), file.c_str()) != 0) {
    std::fprintf(stderr, "hangul-engine %s: cannot write %s: %s\n", command,
                 file.c_str(), std::strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Creates the folder first, then writes the manifest for that location's browser. Success is
// reported on standard output with the scope text of the location.
bool Install(const HostLocation& where, const std::string& program,
             const char* command) {
  if (!MakeDirectories(where.folder)) {
    std::fprintf(stderr, "hangul-engine %s: cannot create %s: %s\n", command,
                 where.folder.c_str(), std::strerror(errno));
    return false;
  }
  // For example "~/.config/chromium/NativeMessagingHosts/" followed by kHostName and ".json".
  std::string file = where.folder + "/" + kHostName + ".json";
  if (!WriteFile(file, Manifest(where.browser, program), command)) {
    return false;
  }
  std::printf("%s: installed %s (%s)\n", BrowserTitle(where.browser),
              file.c_str(), where.scope.c_str());
  return true;
}

// Removes only the manifest file, never the folders Install may have created.
bool Uninstall(const HostLocation& where, const char* command) {
  std::string file = where.folder + "/" + kHostName + ".json";
  if (unlink(file.c_str()) != 0) {
    // A file already absent counts as success and prints nothing, so uninstalling twice or from a
    // browser never installed to is not an error.
    if (errno == ENOENT) return true;
    std::fprintf(stderr, "hangul-engine %s: cannot remove %s: %s\n", command,
                 file.c_str(), std::strerror(errno));
    return false;
  }
  std::printf("%s: removed %s\n", BrowserTitle(where.browser), file.c_str());
  return true;
}

// The locations the options name, or none with a message on standard error.
std::vector<HostLocation> ChooseLocations(const Options& options,
                                          const char* command) {
  // SystemLocations takes every browser when the list is empty, so --system alone covers all
  // three.
  if (options.system) {
    return SystemLocations(options.browsers, options.root);
  }
  if (!options.user_data_dir.empty()) {
    std::vector<Browser> browsers = options.browsers;
    // Chromium and Chrome share the DIR/NativeMessagingHosts folder and the same manifest form, so
    // the default browser only changes the printed title.
    if (browsers.empty()) browsers.push_back(Browser::kChromium);
    return ProfileLocations(browsers, options.user_data_dir);
  }
  UserFolders folders = UserFolders::FromEnvironment();
  // FromEnvironment keeps only an absolute HOME, and the user folders of Firefox always need it.
  if (folders.home.empty()) {
    std::fprintf(stderr,
                 "hangul-engine %s: neither HOME nor XDG_CONFIG_HOME is set; "
                 "name a --user-data-dir or use --system\n",
                 command);
    return {};
  }
  // Removing looks everywhere: a browser removed since still has the file.
  std::vector<Browser> browsers = options.browsers;
  if (browsers.empty()) {
    // Installing targets only browsers that look present, while removing tries all three because a
    // file can outlive its browser.
    browsers = options.install
                   ? FoundBrowsers(folders)
                   : std::vector<Browser>{Browser::kChromium, Browser::kChrome,
                                          Browser::kFirefox};
  }
  if (browsers.empty()) {
    std::fprintf(stderr,
                 "hangul-engine %s: found no Chromium, Chrome or Firefox "
                 "(neither its program on PATH nor its folder in %s); name "
                 "one with --browser\n",
                 command, folders.home.c_str());
    return {};
  }
  return UserLocations(browsers, folders);
}

}  // namespace

// Exits 0 on success or help, 2 on bad options or no locations, and 1 when the program path is
// unknown or any location failed.
int InstallMain(int argc, char** argv) {
  const char* command = argv[0];
  Options options;
  // Every Parsed value returns or breaks here, so only kRun goes on.
  switch (ParseOptions(argc, argv, &options)) {
    case Parsed::kHelp:
      std::fputs(kInstallUsage, stdout);
      return 0;
    case Parsed::kBad:
      return 2;
    case Parsed::kRun:
      break;
  }
  std::vector<HostLocation> locations = ChooseLocations(options, command);
  if (locations.empty()) return 2;

  // Uninstall never writes the program path, so an empty path only stops an install.
  std::string program =
      options.program.empty() ? ThisProgram() : options.program;
  if (options.install && program.empty()) {
    std::fprintf(stderr, "hangul-engine %s: cannot find this program's path\n",
                 command);
    return 1;
  }
  bool ok = true;
  for (const HostLocation& where : locations) {
    // `&& ok` comes last so each location is still tried after an earlier one failed; written the
    // other way, short-circuiting would skip the rest.
    ok = (options.install ? Install(where, program, command)
                          : Uninstall(where, command)) &&
         ok;
  }
  return ok ? 0 : 1;
}

}  // namespace native_host_command
