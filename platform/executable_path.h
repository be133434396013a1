// Where this program's executable lies.
#ifndef PLATFORM_EXECUTABLE_PATH_H_
#define PLATFORM_EXECUTABLE_PATH_H_

#include <string>

namespace platform {

// The absolute path of the running executable, symbolic links resolved,
// or "" where the system cannot say (no /proc, say).
std::string ExecutablePath();

}  // namespace platform

#endif  // PLATFORM_EXECUTABLE_PATH_H_
