// hangul-engine: the engine behind a command line. One instance; one
// message per line of standard input; each reply, as posted, on standard
// output.
#include <limits.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "programs/native_host_main.h"
#include "programs/serve_main.h"

namespace {

constexpr char kUsage[] =
    "Usage: hangul-engine [--page LOCATION] [--no-wait]\n"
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
    "  --help           show this text.\n";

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
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    return serve_command::Main(argc - 1, argv + 1);
  }
  if (argc > 1 && (std::strcmp(argv[1], "native-host") == 0 ||
                   std::strncmp(argv[1], "chrome-extension://", 19) == 0)) {
    // A browser starts its native host with the caller's origin as the
    // only argument (and, on some systems, a window handle after it).
    if (std::strcmp(argv[1], "native-host") == 0) {
      return native_host_command::Main(argc - 1, argv + 1);
    }
    return native_host_command::Main(argc, argv);
  }
  if (argc > 1 && (std::strcmp(argv[1], "install-native-host") == 0 ||
                   std::strcmp(argv[1], "uninstall-native-host") == 0)) {
    return native_host_command::InstallMain(argc - 1, argv + 1);
  }
  std::string page = programs::BundledPage();
  bool wait = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-wait") {
      wait = false;
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else {
      std::fprintf(stderr, "hangul-engine: unknown argument '%s'\n\n%s",
                   arg.c_str(), kUsage);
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
                 page.c_str());
    return 2;
  }

  boost::asio::io_context io;
  net::AsioTaskRunner runner(io);
  velt::runtime::DirectoryFetcher directory_fetcher(&runner);
  net::HttpFetcher http_fetcher(io);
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
  while (wait && runtime.HasPendingLoads(instance)) {
    if (io.run_one() == 0) break;
  }
  // The io_context stops by itself once it runs out of work, as it does
  // when the last download ends; it must run again for the messages.
  io.restart();

  // Lines are read on a thread of their own so that downloads still in
  // flight go on meanwhile; each block's lines are handed to the main loop
  // in order.
  auto work = boost::asio::make_work_guard(io);
  std::thread reader([&] {
    ReadLines([&](std::vector<std::string> lines) {
      boost::asio::post(io, [&runtime, instance, lines = std::move(lines)] {
        for (const std::string& line : lines) {
          runtime.DeliverMessage(instance, velt::Var(line));
        }
      });
    });
    boost::asio::post(io, [&io] { io.stop(); });
  });
  io.run();
  reader.join();
  // Every line has been delivered; run what it set off (its reply among
  // it) without waiting for the network.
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
