// The command line of `hangul-engine serve`: its help, with each limit's
// default as WebServerOptions has it, and its parsing.
#ifndef PROGRAMS_SERVE_OPTIONS_H_
#define PROGRAMS_SERVE_OPTIONS_H_

#include <algorithm>
#include <cstdint>
#include <thread>

#include "net/web_server.h"

namespace serve_command {

// What the command line asks for; `exit_status` is set when the program
// should end at once with it (after the help, or a bad argument, which
// ParseOptions has written out).
struct ServeOptions {
  net::WebServerOptions server;
  unsigned long threads = std::max(1u, std::thread::hardware_concurrency());
  int exit_status = -1;
};

// `argv[0]` is "serve"; the options follow.
ServeOptions ParseOptions(int argc, char** argv);

// Keeps the connection caps within the limit on open files (`files`, as
// raised), with room for the files served and the program's own
// descriptors. Each connection holds one descriptor; the page's tables
// come from memory. Short of room, a quarter goes to HTTP connections and
// the rest to WebSockets, which each page holds for as long as it is open.
// Says so on standard error when it lowers them.
void FitDescriptors(uint64_t files, net::WebServerOptions* options);

}  // namespace serve_command

#endif  // PROGRAMS_SERVE_OPTIONS_H_
