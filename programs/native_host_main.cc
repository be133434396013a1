#include "programs/native_host_main.h"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/runtime/directory_fetcher.h"
#include "host/runtime/routing_fetcher.h"
#include "host/runtime/runtime.h"
#include "host/runtime/url.h"
#include "net/asio_task_runner.h"
#include "programs/bundled_page.h"
#include "programs/native_host.h"
#include "programs/stdio_frames.h"

namespace native_host_command {
namespace {

constexpr char kUsage[] =
    "Usage: hangul-engine native-host [--page DIR]\n"
    "\n"
    "The engine as a browser extension's native-messaging host: messages\n"
    "both ways on standard input and output, each a 32-bit length in the\n"
    "machine's byte order and that much UTF-8 JSON. One process serves many\n"
    "instances, each created by the first message that names it:\n"
    "\n"
    "  {\"instance\": N, \"message\": REQUEST}  REQUEST (a string) to instance "
    "N\n"
    "  {\"instance\": N, \"close\": true}       destroys instance N\n"
    "  {\"instance\": N, \"message\": REPLY}    written back for each reply\n"
    "  {[\"instance\": N,] \"error\": TEXT}     written back for a bad frame\n"
    "\n"
    "Bad frames, and replies too long for a browser, are answered with an\n"
    "error and change nothing; programs/README.md lists them. The program\n"
    "exits 0 when standard input closes; diagnostics go to\n"
    "standard error. A browser starts it with the extension's origin\n"
    "(chrome-extension://ID/) as its argument, or Firefox with its host\n"
    "manifest's path and the add-on's id, which means the same.\n"
    "\n"
    "  --page DIR  the folder the tables \"hanja.txt\" and \"symbol.txt\" are\n"
    "              read from. Default: the page directory beside this\n"
    "              program, which the build fills from libhangul-data.\n"
    "  --help      show this text.\n";

bool IsManifestPath(const std::string& arg) {
  return arg.size() > 6 && arg[0] == '/' &&
         arg.compare(arg.size() - 5, 5, ".json") == 0;
}

// What the command line asks for; `exit_status` is set when the program
// should end at once with it (help, or a bad argument).
struct Options {
  std::string page = programs::BundledPage();
  int exit_status = -1;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      options.exit_status = 0;
      return options;
    } else if (arg == "--page" && i + 1 < argc) {
      options.page = argv[++i];
    } else if (arg.rfind("chrome-extension://", 0) == 0 ||
               arg.rfind("--parent-window=", 0) == 0 || IsManifestPath(arg) ||
               arg == kGeckoId) {
      // What the browser passes; the manifest already named who may call.
    } else {
      std::fprintf(stderr, "hangul-engine native-host: bad argument '%s'\n\n%s",
                   arg.c_str(), kUsage);
      options.exit_status = 2;
      return options;
    }
  }
  return options;
}

// The engine behind standard input and output. The loop takes one frame
// at a time (Pump), each after the replies of the one before have been
// queued for writing, and none while too many replies wait.
class NativeHostProcess final {
 public:
  explicit NativeHostProcess(const std::string& page)
      : host_(std::make_unique<native_host::NativeHost>(
            &runtime_, velt::runtime::url::FromDirectory(page),
            [this](const std::string& json) { output_.Write(json); })) {
    fetcher_.Route("file", &directory_fetcher_);
  }
  NativeHostProcess(const NativeHostProcess&) = delete;
  NativeHostProcess& operator=(const NativeHostProcess&) = delete;

  void Run() {
    boost::asio::post(io_, [this] { Pump(); });
    io_.run();
    // Every frame has been handled; run what it set off, its replies among
    // it, then let the instances' downloads end before the runtime goes.
    io_.restart();
    while (io_.poll() > 0) {
    }
    host_.reset();
    io_.restart();
    while (io_.poll() > 0) {
    }
  }

 private:
  // Posted when the loop may go on: from the writer's thread, and from the
  // reader's or the loop's own read.
  void PostPump() {
    boost::asio::post(io_, [this] { Pump(); });
  }

  void Pump() {
    if (output_.Full()) return;  // PostPump follows the drain
    native_host::InputEvent event;
    if (!input_.Next(&event)) return;  // PostPump follows the next frame
    using Kind = native_host::InputEvent::Kind;
    switch (event.kind) {
      case Kind::kFrame:
        host_->HandleFrame(event.payload);
        break;
      case Kind::kTooLong:
        host_->HandleTooLong(event.length);
        break;
      case Kind::kTruncated:
        host_->HandleTruncated(event.length);
        break;
      case Kind::kEnd:
        work_.reset();
        io_.stop();
        return;
    }
    // Behind whatever the frame set off, its replies among it.
    PostPump();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type>
      work_ = boost::asio::make_work_guard(io_);
  net::AsioTaskRunner runner_{io_};
  velt::runtime::DirectoryFetcher directory_fetcher_{&runner_};
  velt::runtime::RoutingFetcher fetcher_{&runner_};
  velt::runtime::Runtime runtime_{&runner_, &fetcher_};
  // Declared before the host, whose replies it writes, and after the
  // loop, which its threads wake.
  native_host::OutputFrames output_{STDOUT_FILENO, [this] { PostPump(); }};
  std::unique_ptr<native_host::NativeHost> host_;
  native_host::InputFrames input_{io_, STDIN_FILENO, [this] { PostPump(); }};
};

}  // namespace

bool IsBrowserLaunch(int argc, char** argv) {
  if (argc < 2) return false;
  if (std::strncmp(argv[1], "chrome-extension://", 19) == 0) return true;
  return argc == 3 && IsManifestPath(argv[1]) &&
         std::strcmp(argv[2], kGeckoId) == 0;
}

int Main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  if (options.exit_status >= 0) return options.exit_status;
  std::signal(SIGPIPE, SIG_IGN);
  NativeHostProcess(options.page).Run();
  return 0;
}

}  // namespace native_host_command
