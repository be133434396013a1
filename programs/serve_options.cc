/*
 * Builds the help of the serve command and turns its arguments into ServeOptions. Usage joins a
 * fixed head, one wrapped entry per row of kLimits with its default read from a
 * default-constructed WebServerOptions through the row's member pointer, and a fixed tail.
 * ParseOptions walks argv once, trying the limit table through ParseLimit before the other
 * options, and stops at --help or at the first bad argument with exit_status set. Main calls
 * FitDescriptors after parsing, once the open-file limit is raised, and it may lower the two
 * connection caps.
 */
#include "programs/serve_options.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/origin_check.h"
#include "programs/bundled_page.h"
#include "programs/escaped_stderr.h"

namespace serve_command {
namespace {

using std::chrono::milliseconds;

constexpr char kUsageHead[] =
    "Usage: hangul-engine serve [--port N] [--root DIR] [--address ADDR]\n"
    "                           [--allow-host NAME] [--allow-origin ORIGIN]\n"
    "                           [--public-origin ORIGIN] [--threads N]\n"
    "                           [LIMITS]\n"
    "\n"
    "Serves the input-method page over HTTP and the engine over a WebSocket\n"
    "at /engine, in one process of N event loops. Each connection lives on\n"
    "one loop, which runs its requests, replies and network, and on each\n"
    "loop the connections' messages are taken in turns. Each WebSocket\n"
    "connection is one instance of the engine; its tables \"hanja.txt\" and\n"
    "\"symbol.txt\" are those beside the page, read once and parsed once\n"
    "for all connections. The page's URL is printed on standard output once\n"
    "the server listens; the program runs until interrupted (SIGINT or\n"
    "SIGTERM), when open tabs are sent a WebSocket close frame with code\n"
    "1001 (going away) and given a second to answer it.\n"
    "\n"
    "  --port N             the port to listen on; 0 picks a free one.\n"
    "                       Default: 8080.\n"
    "  --root DIR           serve DIR's files first, then the bundled page's\n"
    "                       (so a DIR without the tables still has them).\n"
    "                       Default: the page directory beside this program,\n"
    "                       which the build fills from web/ and\n"
    "                       libhangul-data.\n"
    "  --address ADDR       the address to listen on. Default: 127.0.0.1,\n"
    "                       loopback only.\n"
    "  --allow-host NAME    a further host name that pages may reach the\n"
    "                       server by (Host and Origin are checked).\n"
    "  --allow-origin ORIGIN\n"
    "                       let pages of ORIGIN (such as\n"
    "                       https://notes.example or http://localhost:3000)\n"
    "                       import the input-method library from /ime.js and\n"
    "                       connect to the engine. Repeatable. Without it,\n"
    "                       only this server's own pages may.\n"
    "  --public-origin ORIGIN\n"
    "                       the origin people reach this server at through\n"
    "                       a reverse proxy, such as https://ime.example\n"
    "                       (deploy/README.md): requests whose Host names it\n"
    "                       and pages of that origin are admitted, as the\n"
    "                       server's own. Repeatable.\n"
    "  --threads N          the number of event loops, each on a thread of\n"
    "                       its own. Default: the number of cores.\n"
    "  --help               show this text.\n"
    "\n"
    "Limits (a TIME is seconds, such as 10 or 0.5, or milliseconds, such as\n"
    "250ms):\n";

constexpr char kUsageTail[] =
    "\n"
    "A message over its limit closes its connection (code 1009) as soon as\n"
    "a frame announces it; a WebSocket beyond its limit is closed with code\n"
    "1013. An HTTP connection beyond its limit closes the connection that\n"
    "waits for a request and has gone longest without answering one; only\n"
    "if none waits, or beyond the cap per address, is it refused with 503.\n"
    "Bad requests get 400, 414 or 431. GET /status\n"
    "answers the live counts as JSON, refusals included. At start the limit\n"
    "on open files is raised as far as the system allows, the program says\n"
    "what it got, and the caps on connections are kept within it.\n";

// One limit of WebServerOptions: its option, its meaning, and where it
// lives, so that the help states the defaults the server really has.
struct Limit {
  // The option as the help shows it, with its placeholder after the first space; ParseLimit
  // compares an argument only with the part before that space.
  const char* flag;
  const char* what;
  // Each row of kLimits sets exactly one of these; Usage and ParseLimit take `count` when it is
  // set and `time` otherwise.
  size_t net::WebServerOptions::*count;
  milliseconds net::WebServerOptions::*time;
};

// The help lists the limits in this order.
constexpr Limit kLimits[] = {
    {"--max-connections N", "WebSocket connections at once",
     &net::WebServerOptions::max_connections, nullptr},
    {"--max-http-connections N",
     "connections not yet WebSockets, the server's own excepted",
     &net::WebServerOptions::max_http_connections, nullptr},
    {"--max-connections-per-address N",
     "connections at once from one address, HTTP and WebSocket together; "
     "peers on loopback, such as a reverse proxy, are not counted",
     &net::WebServerOptions::max_connections_per_address, nullptr},
    {"--max-request-line BYTES", "the request line",
     &net::WebServerOptions::max_request_line_bytes, nullptr},
    {"--max-header-bytes BYTES", "the header fields of a request",
     &net::WebServerOptions::max_header_bytes, nullptr},
    {"--max-message-bytes BYTES", "one WebSocket message",
     &net::WebServerOptions::max_message_bytes, nullptr},
    {"--max-queued-replies BYTES",
     "replies waiting for a client that does not read; its messages wait "
     "meanwhile",
     &net::WebServerOptions::max_queued_reply_bytes, nullptr},
    {"--header-timeout TIME",
     "for a request line and headers, from the connection or the last "
     "response",
     nullptr, &net::WebServerOptions::header_timeout},
    {"--send-timeout TIME",
     "for sending one response or one WebSocket reply; a client that takes "
     "longer is closed",
     nullptr, &net::WebServerOptions::send_timeout},
    {"--idle-timeout TIME",
     "a silent WebSocket is pinged after it, and closed if still silent as "
     "long again",
     nullptr, &net::WebServerOptions::idle_timeout},
    {"--handshake-timeout TIME", "the WebSocket opening and closing handshakes",
     nullptr, &net::WebServerOptions::handshake_timeout},
};

// Whole seconds print as seconds and anything else as milliseconds: 1000 gives "1s", 1500 gives
// "1500ms". ParseTime accepts both forms.
std::string FormatTime(milliseconds time) {
  if (time.count() % 1000 == 0)
    return std::to_string(time.count() / 1000) + "s";
  return std::to_string(time.count()) + "ms";
}

// The help, with each limit's default from WebServerOptions, its words
// wrapped beside the option.
std::string Usage() {
  // A default-constructed WebServerOptions, so the help states whatever defaults the struct
  // carries.
  const net::WebServerOptions defaults;
  std::string usage = kUsageHead;
  for (const Limit& limit : kLimits) {
    std::string text = limit.what;
    text += ". Default: ";
    text += limit.count != nullptr ? std::to_string(defaults.*limit.count)
                                   : FormatTime(defaults.*limit.time);
    text += ".";
    usage += "  ";
    usage += limit.flag;
    usage += "\n";
    // Each word is added with a leading space, so 22 spaces plus that space put the first word in
    // column 24.
    const std::string indent(22, ' ');  // the words start in column 24
    std::string line = indent;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(start, end - start);
      // A word that would take the line past 76 characters, its space included, starts a new line.
      if (line.size() + word.size() + 1 > 76) {
        usage += line + "\n";
        line = indent;
      }
      line += " " + word;
      // The last word ends at text.size(), so start moves past the end and the loop stops.
      start = end + 1;
    }
    usage += line + "\n";
  }
  return usage + kUsageTail;
}

constexpr unsigned long kMaxThreads = 256;

// Empty text, trailing characters ("80x") and values over `max` fail, and `value` is then left
// untouched. strtoul's overflow result exceeds every `max` used here, so it fails too.
bool ParseCount(const char* text, unsigned long max, unsigned long* value) {
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

// "10", "0.5", "10s" or "250ms"; at most a day, more than nothing.
bool ParseTime(const std::string& text, milliseconds* time) {
  std::string number = text;
  double scale = 1000;
  // "ms" must follow at least one character, so "ms" alone keeps its letters and strtod rejects
  // it; the same goes for a lone "s".
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
    number.resize(number.size() - 2);
    scale = 1;
  } else if (number.size() > 1 && number.back() == 's') {
    number.pop_back();
  }
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  // strtod must consume the whole number, and infinities and NaN are refused.
  if (number.empty() || *end != '\0' || !std::isfinite(value)) return false;
  double ms = value * scale;
  // Below one millisecond (0, "0.5ms") or above a day is refused. The cast truncates, so "1.9ms"
  // becomes 1ms.
  if (ms < 1 || ms > 86400e3) return false;
  *time = milliseconds(static_cast<int64_t>(ms));
  return true;
}

// Whether argv[i] is the option of a limit; sets it from argv[i + 1].
bool ParseLimit(const std::string& arg, const char* value,
                net::WebServerOptions* options, bool* bad) {
  for (const Limit& limit : kLimits) {
    std::string flag = limit.flag;
    if (arg != flag.substr(0, flag.find(' '))) continue;
    unsigned long number = 0;
    milliseconds time{0};
    // A flag at the end of argv, with no value after it, is bad.
    if (value == nullptr) {
      *bad = true;
    } else if (limit.count != nullptr) {
      *bad = !ParseCount(value, 1ul << 30, &number) || number == 0;
      if (!*bad) options->*limit.count = number;
    } else {
      *bad = !ParseTime(value, &time);
      if (!*bad) options->*limit.time = time;
    }
    // True whenever the flag matches, bad value or not; `bad` tells the two apart.
    return true;
  }
  return false;
}

}  // namespace

// Each cap may only go down. Example: with 1024 files and caps of 10000 each, room is 960, HTTP
// gets min(10000, 240) = 240 and WebSockets min(10000, 720) = 720, and 240 + 720 + 64 = 1024.
void FitDescriptors(uint64_t files, net::WebServerOptions* options) {
  constexpr uint64_t kReserve = 64;
  const uint64_t http = options->max_http_connections;
  const uint64_t engines = options->max_connections;
  // Caps that fit beside the reserve of 64 are left alone and nothing is printed.
  if (http + engines + kReserve <= files) return;
  // With at most 128 files, room is taken as 64 instead of what remains after the reserve.
  const uint64_t room = files > 2 * kReserve ? files - kReserve : kReserve;
  options->max_http_connections =
      static_cast<size_t>(std::max<uint64_t>(1, std::min(http, room / 4)));
  options->max_connections = static_cast<size_t>(std::max<uint64_t>(
      1, std::min(engines, room - options->max_http_connections)));
  std::fprintf(stderr,
               "hangul-engine serve: only %llu open files allowed; at most "
               "%zu WebSocket and %zu HTTP connections\n",
               static_cast<unsigned long long>(files), options->max_connections,
               options->max_http_connections);
}

ServeOptions ParseOptions(int argc, char** argv) {
  ServeOptions parsed;
  net::WebServerOptions& options = parsed.server;
  // Set before the loop, so --port overrides it.
  options.port = 8080;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The next argument or null; each branch that consumes it advances i.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    bool bad = false;
    // Help ends parsing at once with status 0, whatever follows; a bad argument before it has
    // already ended parsing with 2.
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      parsed.exit_status = 0;
      return parsed;
    } else if (ParseLimit(arg, value, &options, &bad) && !bad) {
      ++i;
    } else if (!bad && arg == "--port" && value != nullptr &&
               ParseCount(value, 65535, &number)) {
      options.port = static_cast<uint16_t>(number);
      ++i;
    } else if (!bad && arg == "--threads" && value != nullptr &&
               ParseCount(value, kMaxThreads, &parsed.threads) &&
               parsed.threads > 0) {
      ++i;
    } else if (!bad && arg == "--root" && value != nullptr) {
      // A repeated --root overwrites the earlier one, so the last is used.
      root = argv[++i];
    } else if (!bad && arg == "--address" && value != nullptr) {
      options.address = argv[++i];
    } else if (!bad && arg == "--allow-host" && value != nullptr) {
      options.extra_hosts.push_back(argv[++i]);
    } else if (!bad && arg == "--allow-origin" && value != nullptr &&
               !net::origin_check::CanonicalOrigin(value).empty()) {
      options.allowed_origins.push_back(
          net::origin_check::CanonicalOrigin(argv[++i]));
    } else if (!bad && arg == "--public-origin" && value != nullptr &&
               !net::origin_check::CanonicalOrigin(value).empty()) {
      // A public origin is admitted both as a host, via PublicHost, and as an allowed origin.
      std::string origin = net::origin_check::CanonicalOrigin(argv[++i]);
      options.extra_hosts.push_back(net::origin_check::PublicHost(origin));
      options.allowed_origins.push_back(origin);
    } else {
      // The argument is shown through EscapeControls, followed by the full help; the status is 2,
      // unlike help's 0.
      std::string escaped = programs::EscapeControls(arg);
      std::fprintf(stderr, "hangul-engine serve: bad argument '%s'\n\n%s",
                   escaped.c_str(), Usage().c_str());
      parsed.exit_status = 2;
      return parsed;
    }
  }
  // The given directory comes before the bundled page, so its files are found first and the
  // bundled one fills in what it lacks.
  if (!root.empty()) options.roots.push_back(root);
  options.roots.push_back(programs::BundledPage());
  return parsed;
}

}  // namespace serve_command
