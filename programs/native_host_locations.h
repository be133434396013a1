// Where each browser looks for native-messaging host manifests: for one
// user (every profile of theirs), for one Chromium user data folder, and
// system-wide.
#ifndef PROGRAMS_NATIVE_HOST_LOCATIONS_H_
#define PROGRAMS_NATIVE_HOST_LOCATIONS_H_

#include <string>
#include <vector>

namespace native_host_command {

enum class Browser { kChromium, kChrome, kFirefox };

// "chromium", "chrome" or "firefox"; false for any other name.
bool BrowserNamed(const std::string& name, Browser* browser);
// "Chromium", "Chrome" or "Firefox", for messages.
const char* BrowserTitle(Browser browser);

// A folder that one browser reads host manifests from; `scope` says for
// whom, in words for the person who installs.
struct HostLocation {
  Browser browser = Browser::kChromium;
  std::string folder;
  std::string scope;
};

// The user's folders, absolute, or empty when the environment names none.
struct UserFolders {
  std::string home;    // $HOME
  std::string config;  // $XDG_CONFIG_HOME, else $HOME/.config
  std::string path;    // $PATH, to look for the browsers' programs

  static UserFolders FromEnvironment();
};

// The browsers this user has: a program of theirs on `folders.path`, or
// their folder in the user's home. In the order of Browser.
std::vector<Browser> FoundBrowsers(const UserFolders& folders);

// For the user, every profile included: Chromium's and Chrome's user data
// folders under `config`, Firefox's under `home`.
std::vector<HostLocation> UserLocations(const std::vector<Browser>& browsers,
                                        const UserFolders& folders);
// For a browser started with --user-data-dir `user_data_dir` (Chromium and
// Chrome only: the caller rejects Firefox).
std::vector<HostLocation> ProfileLocations(const std::vector<Browser>& browsers,
                                           const std::string& user_data_dir);
// For every user, under `root` ("" for /); every browser when `browsers` is
// empty.
std::vector<HostLocation> SystemLocations(const std::vector<Browser>& browsers,
                                          const std::string& root);

}  // namespace native_host_command

#endif  // PROGRAMS_NATIVE_HOST_LOCATIONS_H_
