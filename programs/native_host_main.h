// The browser extension's side of hangul-engine: `native-host`, the engine
// behind native messaging, and the commands that register it with a
// browser.
#ifndef PROGRAMS_NATIVE_HOST_MAIN_H_
#define PROGRAMS_NATIVE_HOST_MAIN_H_

namespace native_host_command {

// The id of the extension in extension/, fixed by the public key in its
// manifest; the only origin the installed host admits.
constexpr char kExtensionId[] = "meemhmcocbmlempdkpehkbghojhbcmlf";
// The same extension's id in Firefox (its manifest's
// browser_specific_settings.gecko.id), which the Firefox host manifest
// admits.
constexpr char kGeckoId[] = "hangul-engine@korean-input";
// The name the extension connects to, and the host manifest's file name
// without ".json".
constexpr char kHostName[] = "hangul_engine.native_host";

// Whether argv[1..] is what a browser starts its native host with:
// Chromium's caller origin ("chrome-extension://ID/", perhaps a window
// handle after it), or Firefox's manifest path and add-on id.
bool IsBrowserLaunch(int argc, char** argv);
// `hangul-engine native-host`, or the browser starting the program with
// the caller's origin as the first argument. argv[0] is the command.
int Main(int argc, char** argv);
// `hangul-engine install-native-host` and `uninstall-native-host`.
int InstallMain(int argc, char** argv);

}  // namespace native_host_command

#endif  // PROGRAMS_NATIVE_HOST_MAIN_H_
