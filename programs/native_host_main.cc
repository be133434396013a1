#include "programs/native_host_main.h"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/runtime/directory_fetcher.h"
#include "host/runtime/routing_fetcher.h"
#include "host/runtime/runtime.h"
#include "host/runtime/url.h"
#include "net/asio_task_runner.h"
#include "programs/bundled_page.h"
#include "programs/native_host.h"
#include "programs/native_messaging.h"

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

void WriteFrame(const std::string& json) {
  std::string frame = native_messaging::EncodeFrame(json);
  // A browser that has gone away closes the pipe; the end of standard
  // input follows and ends the program.
  if (std::fwrite(frame.data(), 1, frame.size(), stdout) == frame.size()) {
    std::fflush(stdout);
  }
}

bool IsManifestPath(const std::string& arg) {
  return arg.size() > 6 && arg[0] == '/' &&
         arg.compare(arg.size() - 5, 5, ".json") == 0;
}

}  // namespace

bool IsBrowserLaunch(int argc, char** argv) {
  if (argc < 2) return false;
  if (std::strncmp(argv[1], "chrome-extension://", 19) == 0) return true;
  return argc == 3 && IsManifestPath(argv[1]) &&
         std::strcmp(argv[2], kGeckoId) == 0;
}

int Main(int argc, char** argv) {
  std::string page = programs::BundledPage();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else if (arg.rfind("chrome-extension://", 0) == 0 ||
               arg.rfind("--parent-window=", 0) == 0 || IsManifestPath(arg) ||
               arg == kGeckoId) {
      // What the browser passes; the manifest already named who may call.
    } else {
      std::fprintf(stderr, "hangul-engine native-host: bad argument '%s'\n\n%s",
                   arg.c_str(), kUsage);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);

  boost::asio::io_context io;
  net::AsioTaskRunner runner(io);
  velt::runtime::DirectoryFetcher directory_fetcher(&runner);
  velt::runtime::RoutingFetcher fetcher(&runner);
  fetcher.Route("file", &directory_fetcher);
  velt::runtime::Runtime runtime(&runner, &fetcher);
  auto host = std::make_unique<native_host::NativeHost>(
      &runtime, velt::runtime::url::FromDirectory(page), &WriteFrame);

  // Standard input is read in blocks on a thread of its own, so that table
  // loads and replies go on while it blocks; each frame is handed to the
  // main loop in order.
  using Event = native_messaging::FrameReader::Event;
  native_host::NativeHost* target = host.get();
  auto work = boost::asio::make_work_guard(io);
  std::thread reader([&io, target] {
    native_messaging::FrameReader frames(
        [&io, target](Event event, std::string& payload, uint64_t length) {
          if (event == Event::kFrame) {
            boost::asio::post(io, [target, frame = std::move(payload)] {
              target->HandleFrame(frame);
            });
          } else if (event == Event::kTooLong) {
            boost::asio::post(
                io, [target, length] { target->HandleTooLong(length); });
          } else {
            boost::asio::post(
                io, [target, length] { target->HandleTruncated(length); });
          }
        });
    static constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
      ssize_t got = read(STDIN_FILENO, block.get(), kBlock);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      frames.Append(block.get(), static_cast<size_t>(got));
    }
    frames.Finish();
    boost::asio::post(io, [&io] { io.stop(); });
  });
  io.run();
  reader.join();
  // Every frame has been handled; run what it set off, its replies among
  // it, then let the instances' downloads end before the runtime goes.
  io.restart();
  while (io.poll() > 0) {
  }
  host.reset();
  io.restart();
  while (io.poll() > 0) {
  }
  return 0;
}

}  // namespace native_host_command
