// hangul-engine: the engine behind a command line. One instance; one
// message per line of standard input; each reply, as posted, on standard
// output.
#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/runtime/directory_fetcher.h"
#include "host/runtime/routing_fetcher.h"
#include "host/runtime/runtime.h"
#include "host/runtime/url.h"
#include "host/var.h"
#include "net/asio_task_runner.h"
#include "net/http_fetcher.h"
#include "programs/bundled_page.h"
#include "programs/escaped_stderr.h"
#include "programs/native_host_main.h"
#include "programs/serve_main.h"

namespace {

constexpr char kUsage[] =
    "Usage: hangul-engine [--page LOCATION] [--no-wait] [--timeout TIME]\n"
    "       hangul-engine serve [OPTIONS]  (the web host: serve --help)\n"
    "       hangul-engine native-host      (for the browser extension:\n"
    "                                       native-host --help)\n"
    "       hangul-engine install-native-host | uninstall-native-host\n"
    "                                      (install-native-host --help)\n"
    "\n"
    "Runs one instance of the Korean conversion engine. Each line of standard\n"
    "input, without its line feed, is one string message, passed on byte for\n"
    "byte even when it is not valid UTF-8. Each reply is written to standard\n"
    "output exactly as the engine posted it (it ends with its own line feed);\n"
    "replies are flushed as soon as every line read so far is answered. A\n"
    "keyboard request gets no reply. The engine's\n"
    "diagnostics go to standard error. The program exits 0 at the end of\n"
    "input.\n"
    "\n"
    "  --page LOCATION  the page that the tables \"hanja.txt\" and "
    "\"symbol.txt\"\n"
    "                   are fetched relative to: a directory, where a missing\n"
    "                   file behaves as HTTP status 404, or the URL of a page\n"
    "                   on an HTTP server, such as http://HOST:PORT/DIR/ (the\n"
    "                   tables are fetched from DIR/; without the final \"/\"\n"
    "                   they would be fetched beside DIR, as a browser does).\n"
    "                   Only status 200 loads a table. Default: the page\n"
    "                   directory beside this program, which the build fills\n"
    "                   from libhangul-data.\n"
    "  --no-wait        serve messages at once; by default the program lets\n"
    "                   the table downloads finish, success or failure, "
    "before\n"
    "                   it reads the first message.\n"
    "  --timeout TIME   the longest a table download from an HTTP page may\n"
    "                   take, its retries included, in seconds (such as 10 or\n"
    "                   0.5). A download that fails for a reason that can\n"
    "                   pass (a refused connection, status 503, no answer)\n"
    "                   is tried again for a few seconds. Default: %s.\n"
    "  --help           show this text.\n";

std::string Usage() {
  const net::HttpFetcherOptions defaults;
  std::string seconds = std::to_string(defaults.deadline.count() / 1000);
  std::string usage = kUsage;
  return usage.replace(usage.find("%s"), 2, seconds);
}

// Seconds, such as "10" or "0.5", at most a day.
bool ParseSeconds(const char* text, std::chrono::milliseconds* time) {
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !(seconds >= 0.001) || seconds > 86400) {
    return false;
  }
  *time = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return true;
}

// Writes each reply to the stdout buffer and flushes it in a task of its
// own, behind the replies already queued: the replies to a block of lines
// leave in one write, and none waits for more input.
class ReplyWriter {
 public:
  explicit ReplyWriter(boost::asio::io_context& io) : io_(io) {}
  void operator()(const velt::Var& message) {
    const std::string bytes = message.AsString();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    if (flush_pending_) return;
    flush_pending_ = true;
    boost::asio::post(io_, [this] {
      flush_pending_ = false;
      std::fflush(stdout);
    });
  }

 private:
  boost::asio::io_context& io_;
  bool flush_pending_ = false;
};

// Standard input is read in blocks of this size.
constexpr size_t kReadBlock = 64 * 1024;

// Reads standard input to its end and calls `deliver` with the complete
// lines of each block read, without their line feeds; a last line without
// one is delivered at the end if it is not empty.
template <typename Deliver>
void ReadLines(Deliver deliver) {
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  std::string partial;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, block.get(), kReadBlock);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::vector<std::string> lines;
    const char* start = block.get();
    const char* const end = start + count;
    while (const char* line_feed = static_cast<const char*>(
               std::memchr(start, '\n', end - start))) {
      partial.append(start, line_feed);
      lines.push_back(std::move(partial));
      partial.clear();
      start = line_feed + 1;
    }
    partial.append(start, end);
    if (!lines.empty()) deliver(std::move(lines));
  }
  if (!partial.empty()) deliver(std::vector<std::string>{std::move(partial)});
}

}  // namespace

int main(int argc, char** argv) {
  // Diagnostics carry table lines and URLs: no control byte of theirs
  // reaches the terminal raw.
  programs::EscapedStderr escaped_stderr;
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    return serve_command::Main(argc - 1, argv + 1);
  }
  if (argc > 1 && std::strcmp(argv[1], "native-host") == 0) {
    return native_host_command::Main(argc - 1, argv + 1);
  }
  if (native_host_command::IsBrowserLaunch(argc, argv)) {
    return native_host_command::Main(argc, argv);
  }
  if (argc > 1 && (std::strcmp(argv[1], "install-native-host") == 0 ||
                   std::strcmp(argv[1], "uninstall-native-host") == 0)) {
    return native_host_command::InstallMain(argc - 1, argv + 1);
  }
  // A reply to a long text takes megabytes, made and freed once per
  // request: kept in the heap rather than mapped and unmapped each time,
  // it is not faulted in again, a page at a time, at every request. The
  // tables, larger and kept, are still mapped on their own.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::string page = programs::BundledPage();
  bool wait = true;
  net::HttpFetcherOptions fetch_options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    } else if (arg == "--no-wait") {
      wait = false;
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc &&
               ParseSeconds(argv[i + 1], &fetch_options.deadline)) {
      fetch_options.connect_timeout =
          std::min(fetch_options.connect_timeout, fetch_options.deadline);
      fetch_options.read_timeout =
          std::min(fetch_options.read_timeout, fetch_options.deadline);
      ++i;
    } else {
      std::fprintf(stderr, "hangul-engine: unknown argument '%s'\n\n%s",
                   programs::EscapeControls(arg).c_str(), Usage().c_str());
      return 2;
    }
  }

  std::string page_url;
  if (page.find("://") == std::string::npos) {
    page_url = velt::runtime::url::FromDirectory(page);
  } else if (velt::runtime::url::Scheme(page) == "http" ||
             velt::runtime::url::Scheme(page) == "file") {
    page_url = page;
  } else {
    std::fprintf(stderr,
                 "hangul-engine: '%s': a page is a directory, an http:// or "
                 "a file:// URL\n",
                 programs::EscapeControls(page).c_str());
    return 2;
  }

  boost::asio::io_context io;
  net::AsioTaskRunner runner(io);
  velt::runtime::DirectoryFetcher directory_fetcher(&runner);
  net::HttpFetcher http_fetcher(io, fetch_options);
  velt::runtime::RoutingFetcher fetcher(&runner);
  fetcher.Route("file", &directory_fetcher);
  fetcher.Route("http", &http_fetcher);

  velt::runtime::Runtime runtime(&runner, &fetcher);
  ReplyWriter writer(io);
  VELT_Instance instance = runtime.CreateInstance(
      page_url, [&writer](const velt::Var& message) { writer(message); });
  if (instance == 0) {
    std::fprintf(stderr, "hangul-engine: the module refused the instance\n");
    return 1;
  }
  // Lines are read on a thread of their own from the start, so that the
  // end of input is seen even while the tables download; each block's
  // lines are handed to the main loop in order, and held there until the
  // downloads have finished (success or failure) unless told not to wait.
  // Then they are delivered one at a time, each behind the tasks the one
  // before set off: a reply is written before the next line is handled,
  // rather than every reply to a long input gathered in memory first.
  auto work = boost::asio::make_work_guard(io);
  std::deque<std::string> pending;
  bool holding = wait;
  bool pumping = false;
  bool input_ended = false;
  std::function<void()> pump = [&] {
    if (pending.empty()) {
      pumping = false;
      return;
    }
    velt::Var message(std::move(pending.front()));
    pending.pop_front();
    runtime.DeliverMessage(instance, std::move(message));
    boost::asio::post(io, pump);
  };
  auto start_pump = [&] {
    if (holding || pumping || pending.empty()) return;
    pumping = true;
    boost::asio::post(io, pump);
  };
  std::thread reader([&] {
    ReadLines([&](std::vector<std::string> lines) {
      boost::asio::post(io, [&, lines = std::move(lines)]() mutable {
        for (std::string& line : lines) pending.push_back(std::move(line));
        start_pump();
      });
    });
    boost::asio::post(io, [&] {
      input_ended = true;
      if (!holding) io.stop();
    });
  });
  while (holding && runtime.HasPendingLoads(instance)) io.run_one();
  holding = false;
  start_pump();
  if (input_ended) boost::asio::post(io, [&io] { io.stop(); });
  io.run();
  reader.join();
  // Every line has been read; deliver the rest and run what they set off
  // (their replies among it) without waiting for the network.
  io.restart();
  while (io.poll() > 0) {
  }
  // Downloads still in flight are aborted; let them finish so that nothing
  // of the instance is left behind.
  runtime.DestroyInstance(instance);
  io.restart();
  while (io.poll() > 0) {
  }
  std::fflush(stdout);
  return 0;
}
