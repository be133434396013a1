#include "programs/serve_main.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/table_cache.h"
#include "host/runtime/runtime.h"
#include "net/asio_task_runner.h"
#include "net/http_fetcher.h"
#include "net/origin_check.h"
#include "net/own_clients.h"
#include "net/own_page_fetcher.h"
#include "net/static_files.h"
#include "net/web_server.h"
#include "platform/malloc_options.h"
#include "platform/open_file_limit.h"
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
    "SIGTERM).\n"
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
    "A message over its limit closes its connection (code 1009); a WebSocket\n"
    "beyond its limit is closed with code 1013, an HTTP connection beyond\n"
    "its limit at once. Bad requests get 400, 414 or 431. GET /status\n"
    "answers the live counts as JSON, refusals included. At start the limit\n"
    "on open files is raised as far as the system allows, the program says\n"
    "what it got, and the caps on connections are kept within it.\n";

// One limit of WebServerOptions: its option, its meaning, and where it
// lives, so that the help states the defaults the server really has.
struct Limit {
  const char* flag;
  const char* what;
  size_t net::WebServerOptions::*count;
  milliseconds net::WebServerOptions::*time;
};

constexpr Limit kLimits[] = {
    {"--max-connections N", "WebSocket connections at once",
     &net::WebServerOptions::max_connections, nullptr},
    {"--max-http-connections N",
     "connections not yet WebSockets, the server's own excepted",
     &net::WebServerOptions::max_http_connections, nullptr},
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
    {"--send-timeout TIME", "for sending one response", nullptr,
     &net::WebServerOptions::send_timeout},
    {"--idle-timeout TIME",
     "a silent WebSocket is pinged after it, and closed if still silent as "
     "long again",
     nullptr, &net::WebServerOptions::idle_timeout},
    {"--handshake-timeout TIME", "the WebSocket opening and closing handshakes",
     nullptr, &net::WebServerOptions::handshake_timeout},
};

std::string FormatTime(milliseconds time) {
  if (time.count() % 1000 == 0)
    return std::to_string(time.count() / 1000) + "s";
  return std::to_string(time.count()) + "ms";
}

// The help, with each limit's default from WebServerOptions, its words
// wrapped beside the option.
std::string Usage() {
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
    const std::string indent(22, ' ');  // the words start in column 24
    std::string line = indent;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(start, end - start);
      if (line.size() + word.size() + 1 > 76) {
        usage += line + "\n";
        line = indent;
      }
      line += " " + word;
      start = end + 1;
    }
    usage += line + "\n";
  }
  return usage + kUsageTail;
}

// Blocks of at least this size are mapped on their own (see Main).
constexpr int kOwnMappingBytes = 1 << 20;
constexpr unsigned long kMaxThreads = 256;

// One event loop of the server: its io_context, its own HTTP client, the
// fetcher of the page's files, and the runtime whose instances live on it.
// It runs until Stop lets it run out of work.
struct ServeLoop {
  ServeLoop(net::PageFiles* files, net::OwnClients* own_clients)
      : runner(io),
        http_fetcher(io, ClientOptions(own_clients)),
        fetcher(&runner, files, &http_fetcher),
        runtime(&runner, &fetcher),
        work(io.get_executor()) {}

  static net::HttpFetcherOptions ClientOptions(net::OwnClients* own_clients) {
    net::HttpFetcherOptions options;
    options.own_clients = own_clients;
    return options;
  }

  boost::asio::io_context io;
  net::AsioTaskRunner runner;
  net::HttpFetcher http_fetcher;
  // Instances are embedded in the server's own page. Its files, the
  // tables among them, are answered from memory rather than over a
  // connection to this very server, as a browser's cache would answer a
  // page's tabs; every instance then finds its tables already parsed.
  net::OwnPageFetcher fetcher;
  velt::runtime::Runtime runtime;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
};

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
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
    number.resize(number.size() - 2);
    scale = 1;
  } else if (number.size() > 1 && number.back() == 's') {
    number.pop_back();
  }
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(value)) return false;
  double ms = value * scale;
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
    if (value == nullptr) {
      *bad = true;
    } else if (limit.count != nullptr) {
      *bad = !ParseCount(value, 1ul << 30, &number) || number == 0;
      if (!*bad) options->*limit.count = number;
    } else {
      *bad = !ParseTime(value, &time);
      if (!*bad) options->*limit.time = time;
    }
    return true;
  }
  return false;
}

// Keeps the connection caps within the limit on open files (`files`, as
// raised), with room for the files served and the program's own
// descriptors. Each connection holds one descriptor; the page's tables
// come from memory. Short of room, a quarter goes to HTTP connections and
// the rest to WebSockets, which each page holds for as long as it is open.
void FitDescriptors(uint64_t files, net::WebServerOptions* options) {
  constexpr uint64_t kReserve = 64;
  const uint64_t http = options->max_http_connections;
  const uint64_t engines = options->max_connections;
  if (http + engines + kReserve <= files) return;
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

}  // namespace

int Main(int argc, char** argv) {
  net::WebServerOptions options;
  options.port = 8080;
  unsigned long threads = std::max(1u, std::thread::hardware_concurrency());
  std::string bundled = programs::BundledPage();
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    bool bad = false;
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    } else if (ParseLimit(arg, value, &options, &bad) && !bad) {
      ++i;
    } else if (!bad && arg == "--port" && value != nullptr &&
               ParseCount(value, 65535, &number)) {
      options.port = static_cast<uint16_t>(number);
      ++i;
    } else if (!bad && arg == "--threads" && value != nullptr &&
               ParseCount(value, kMaxThreads, &threads) && threads > 0) {
      ++i;
    } else if (!bad && arg == "--root" && value != nullptr) {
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
      std::string origin = net::origin_check::CanonicalOrigin(argv[++i]);
      options.extra_hosts.push_back(net::origin_check::PublicHost(origin));
      options.allowed_origins.push_back(origin);
    } else {
      std::string escaped = programs::EscapeControls(arg);
      std::fprintf(stderr, "hangul-engine serve: bad argument '%s'\n\n%s",
                   escaped.c_str(), Usage().c_str());
      return 2;
    }
  }
  if (!root.empty()) options.roots.push_back(root);
  options.roots.push_back(bundled);
  // One descriptor per connection: the usual soft limit would refuse
  // tabs long before memory or the cores run out.
  const platform::OpenFileLimit files = platform::RaiseOpenFileLimit();
  std::string open_files = platform::DescribeOpenFileLimit(files);
  FitDescriptors(files.now, &options);

  // A table text the server has not parsed yet is kept in a body of
  // megabytes that lives only until the shared parse is found. With
  // glibc's sliding threshold such blocks come from the heap after the
  // first is freed, and the heap keeps their pages; a fixed threshold keeps
  // them mapped on their own and returned as soon as they are freed.
  platform::SetMallocOption(platform::MallocOption::kMmapThreshold,
                            kOwnMappingBytes);
  // One heap for every loop: an arena per thread keeps what a burst of
  // tabs freed on that thread, which multiplies what an idle tab costs,
  // while the per-thread caches already spare small blocks the lock.
  platform::SetMallocOption(platform::MallocOption::kArenaMax, 1);

  // Should the page's files still go over HTTP (a URL that is not the
  // page's own), connections of this process's own client are never
  // refused for the public's.
  net::OwnClients own_clients;
  options.own_clients = &own_clients;
  net::PageFiles page_files(options.roots);
  // The page's tables, parsed before the first tab asks for them. Every
  // tab then finds them live and keeps none of their bytes, where a burst
  // of tabs opening at once would otherwise each keep a copy until the
  // first parse was done.
  std::vector<std::shared_ptr<const CandidateTable>> tables;
  for (const char* name : {"hanja.txt", "symbol.txt"}) {
    std::string path = net::static_files::FindFile(options.roots, name);
    std::shared_ptr<const std::string> bytes =
        path.empty() ? nullptr : page_files.Bytes(path);
    if (bytes != nullptr) tables.push_back(table_cache::Share(*bytes));
  }
  std::vector<std::unique_ptr<ServeLoop>> loops;
  std::vector<net::WebServer::Loop> server_loops;
  for (unsigned long i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<ServeLoop>(&page_files, &own_clients));
    server_loops.push_back({&loops.back()->io, &loops.back()->runtime});
  }
  net::WebServer server(server_loops, options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "hangul-engine serve: %s\n",
                 programs::EscapeControls(error).c_str());
    return 1;
  }
  for (const std::unique_ptr<ServeLoop>& loop : loops) {
    loop->fetcher.SetOrigin(server.url());
  }

  boost::asio::io_context& first = loops.front()->io;
  boost::asio::signal_set signals(first, SIGINT, SIGTERM);
  signals.async_wait(
      [&server, &loops](const boost::system::error_code& ec, int) {
        if (ec) return;
        server.Stop();
        for (const std::unique_ptr<ServeLoop>& loop : loops) loop->work.reset();
      });
  std::printf("%s\nServing the input-method page at %s on %lu event loop%s\n",
              open_files.c_str(), server.url().c_str(), threads,
              threads == 1 ? "" : "s");
  std::fflush(stdout);
  std::vector<std::thread> workers;
  for (size_t i = 1; i < loops.size(); ++i) {
    workers.emplace_back([loop = loops[i].get()] { loop->io.run(); });
  }
  first.run();
  for (std::thread& worker : workers) worker.join();
  return 0;
}

}  // namespace serve_command
