// hangul-engine: the engine behind a command line. One instance; one
// message per line of standard input; each reply, as posted, on standard
// output.
#include <limits.h>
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
#include "platform/malloc_options.h"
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

// The command line of the command-line host.
struct CliOptions {
  std::string page = programs::BundledPage();
  bool wait = true;
  net::HttpFetcherOptions fetch;
};

// Reads the options into `options`. Returns -1 to go on, or the exit code
// (0 after --help, 2 after a bad argument).
int ParseOptions(int argc, char** argv, CliOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      return 0;
    } else if (arg == "--no-wait") {
      options->wait = false;
    } else if (arg == "--page" && i + 1 < argc) {
      options->page = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc &&
               ParseSeconds(argv[i + 1], &options->fetch.deadline)) {
      net::HttpFetcherOptions& fetch = options->fetch;
      fetch.connect_timeout = std::min(fetch.connect_timeout, fetch.deadline);
      fetch.read_timeout = std::min(fetch.read_timeout, fetch.deadline);
      ++i;
    } else {
      std::fprintf(stderr, "hangul-engine: unknown argument '%s'\n\n%s",
                   programs::EscapeControls(arg).c_str(), Usage().c_str());
      return 2;
    }
  }
  return -1;
}

// The page's URL for --page: a directory, or an http:// or file:// URL.
// Empty, with a diagnostic written, for anything else.
std::string PageUrl(const std::string& page) {
  if (page.find("://") == std::string::npos) {
    return velt::runtime::url::FromDirectory(page);
  }
  const std::string scheme = velt::runtime::url::Scheme(page);
  if (scheme == "http" || scheme == "file") return page;
  std::fprintf(stderr,
               "hangul-engine: '%s': a page is a directory, an http:// or "
               "a file:// URL\n",
               programs::EscapeControls(page).c_str());
  return std::string();
}

// The lines read, handed to the instance one at a time, each behind the
// tasks the one before set off: a reply is written before the next line
// is handled, rather than every reply to a long input gathered in memory
// first. Lines are held while `holding` (the tables downloading). Used on
// the loop's thread.
class LineQueue {
 public:
  LineQueue(boost::asio::io_context& io, velt::runtime::Runtime* runtime,
            VELT_Instance instance, bool holding)
      : io_(io), runtime_(runtime), instance_(instance), holding_(holding) {}
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  void Add(std::vector<std::string> lines) {
    for (std::string& line : lines) pending_.push_back(std::move(line));
    Start();
  }
  // Lets the lines go, those held and those to come.
  void Release() {
    holding_ = false;
    Start();
  }
  bool holding() const { return holding_; }

 private:
  void Start() {
    if (holding_ || pumping_ || pending_.empty()) return;
    pumping_ = true;
    boost::asio::post(io_, [this] { Pump(); });
  }
  void Pump() {
    if (pending_.empty()) {
      pumping_ = false;
      return;
    }
    velt::Var message(std::move(pending_.front()));
    pending_.pop_front();
    runtime_->DeliverMessage(instance_, std::move(message));
    boost::asio::post(io_, [this] { Pump(); });
  }

  boost::asio::io_context& io_;
  velt::runtime::Runtime* const runtime_;
  const VELT_Instance instance_;
  std::deque<std::string> pending_;
  bool holding_ = true;
  bool pumping_ = false;
};

// Runs what is ready on `io`, and what that sets off, without waiting.
void RunReady(boost::asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

// One instance on the page at `page_url`, fed standard input's lines.
int RunInstance(const CliOptions& options, const std::string& page_url) {
  boost::asio::io_context io;
  net::AsioTaskRunner runner(io);
  velt::runtime::DirectoryFetcher directory_fetcher(&runner);
  net::HttpFetcher http_fetcher(io, options.fetch);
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
  auto work = boost::asio::make_work_guard(io);
  LineQueue lines(io, &runtime, instance, options.wait);
  bool input_ended = false;
  std::thread reader([&] {
    ReadLines([&](std::vector<std::string> read) {
      boost::asio::post(io, [&lines, read = std::move(read)]() mutable {
        lines.Add(std::move(read));
      });
    });
    boost::asio::post(io, [&] {
      input_ended = true;
      if (!lines.holding()) io.stop();
    });
  });
  while (lines.holding() && runtime.HasPendingLoads(instance)) io.run_one();
  lines.Release();
  if (input_ended) boost::asio::post(io, [&io] { io.stop(); });
  io.run();
  reader.join();
  // Every line has been read; deliver the rest and run what they set off
  // (their replies among it) without waiting for the network.
  RunReady(io);
  // Downloads still in flight are aborted; let them finish so that nothing
  // of the instance is left behind.
  runtime.DestroyInstance(instance);
  RunReady(io);
  std::fflush(stdout);
  return 0;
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
  platform::SetMallocOption(platform::MallocOption::kMmapThreshold, 4 << 20);
  platform::SetMallocOption(platform::MallocOption::kTrimThreshold, 64 << 20);
  CliOptions options;
  const int exit_code = ParseOptions(argc, argv, &options);
  if (exit_code >= 0) return exit_code;
  const std::string page_url = PageUrl(options.page);
  if (page_url.empty()) return 2;
  return RunInstance(options, page_url);
}
