/*
 * Holds what differs per browser, namely its name, title, per-user and system manifest folders and
 * program names, in one table indexed by the Browser value. From it the file answers name lookups
 * and builds the lists of manifest folders for the three install modes.
 * UserFolders::FromEnvironment reads HOME, XDG_CONFIG_HOME and PATH once, and FoundBrowsers,
 * UserLocations and the helpers take those folders instead of reading the environment again. Each
 * HostLocation pairs a browser with its folder and the scope text printed after an install.
 */
#include "programs/native_host_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace native_host_command {
namespace {

struct BrowserFacts {
  Browser browser;
  const char* name;
  const char* title;
  // Relative to the user's configuration folder, or to home for Firefox.
  const char* user_folder;
  const char* system_folder;
  // A null entry ends the list, so two names fit with the third slot left as the terminator.
  const char* programs[3];
};

// FactsOf indexes this table by the Browser value, so row i must describe the browser whose value
// is i; the static_assert checks only the count.
constexpr BrowserFacts kBrowsers[] = {
    {Browser::kChromium,
     "chromium",
     "Chromium",
     "chromium",
     "/etc/chromium/native-messaging-hosts",
     {"chromium", "chromium-browser", nullptr}},
    {Browser::kChrome,
     "chrome",
     "Chrome",
     "google-chrome",
     "/etc/opt/chrome/native-messaging-hosts",
     {"google-chrome", "google-chrome-stable", nullptr}},
    {Browser::kFirefox,
     "firefox",
     "Firefox",
     ".mozilla",
     "/usr/lib/mozilla/native-messaging-hosts",
     {"firefox", "firefox-esr", nullptr}},
};
static_assert(sizeof(kBrowsers) / sizeof(kBrowsers[0]) == 3,
              "one row per Browser");

const BrowserFacts& FactsOf(Browser browser) {
  return kBrowsers[static_cast<int>(browser)];
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Splits `path` on ':' and tests each folder for an executable `program`. Empty and relative
// entries are skipped, so "/usr/bin::bin" checks only /usr/bin. `start <= size` lets the last
// segment be read even when it is empty.
bool OnPath(const std::string& path, const char* program) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    if (!folder.empty() && folder[0] == '/' &&
        access((folder + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string UserFolderOf(Browser browser, const UserFolders& folders) {
  const BrowserFacts& facts = FactsOf(browser);
  // Firefox's folder sits under home (~/.mozilla), the others under the configuration folder
  // (~/.config/chromium).
  return browser == Browser::kFirefox
             ? folders.home + "/" + facts.user_folder
             : folders.config + "/" + facts.user_folder;
}

}  // namespace

bool BrowserNamed(const std::string& name, Browser* browser) {
  for (const BrowserFacts& facts : kBrowsers) {
    if (name == facts.name) {
      *browser = facts.browser;
      return true;
    }
  }
  return false;
}

const char* BrowserTitle(Browser browser) { return FactsOf(browser).title; }

UserFolders UserFolders::FromEnvironment() {
  UserFolders folders;
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* path = std::getenv("PATH");
  // Only absolute values are kept. Without XDG_CONFIG_HOME the configuration folder falls back to
  // HOME/.config, and with neither it stays empty.
  if (home && home[0] == '/') folders.home = home;
  if (xdg && xdg[0] == '/') {
    folders.config = xdg;
  } else if (!folders.home.empty()) {
    folders.config = folders.home + "/.config";
  }
  if (path) folders.path = path;
  return folders;
}

std::vector<Browser> FoundBrowsers(const UserFolders& folders) {
  std::vector<Browser> found;
  for (const BrowserFacts& facts : kBrowsers) {
    bool has = IsDirectory(UserFolderOf(facts.browser, folders));
    // The loop stops at the first program found on PATH, and an existing user folder skips the
    // PATH search entirely.
    for (const char* const* program = facts.programs; *program && !has;
         ++program) {
      has = OnPath(folders.path, *program);
    }
    if (has) found.push_back(facts.browser);
  }
  return found;
}

std::vector<HostLocation> UserLocations(const std::vector<Browser>& browsers,
                                        const UserFolders& folders) {
  std::vector<HostLocation> locations;
  for (Browser browser : browsers) {
    std::string folder = UserFolderOf(browser, folders);
    // Firefox uses "native-messaging-hosts" and the others "NativeMessagingHosts", e.g.
    // ~/.mozilla/native-messaging-hosts.
    locations.push_back(
        {browser,
         folder + (browser == Browser::kFirefox ? "/native-messaging-hosts"
                                                : "/NativeMessagingHosts"),
         "for this user, every profile"});
  }
  return locations;
}

std::vector<HostLocation> ProfileLocations(const std::vector<Browser>& browsers,
                                           const std::string& user_data_dir) {
  std::vector<HostLocation> locations;
  for (Browser browser : browsers) {
    // Every browser gets the same folder, so naming both chromium and chrome writes or removes
    // that one file twice.
    locations.push_back(
        {browser, user_data_dir + "/NativeMessagingHosts",
         "for the browser started with --user-data-dir " + user_data_dir});
  }
  return locations;
}

std::vector<HostLocation> SystemLocations(const std::vector<Browser>& browsers,
                                          const std::string& root) {
  // Trailing slashes are dropped so "/tmp/pkg/" gives "/tmp/pkg/etc/…", and a root of "/" or none
  // gives the plain system path.
  std::string prefix = root;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::vector<HostLocation> locations;
  // Walks the table rather than the request, so locations come in table order and a browser named
  // twice yields one location.
  for (const BrowserFacts& facts : kBrowsers) {
    bool wanted = browsers.empty();
    for (Browser browser : browsers)
      wanted = wanted || browser == facts.browser;
    if (wanted) {
      locations.push_back(
          {facts.browser, prefix + facts.system_folder, "for every user"});
    }
  }
  return locations;
}

}  // namespace native_host_command
