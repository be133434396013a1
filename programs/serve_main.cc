#include "programs/serve_main.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/hangul_module.h"
#include "host/runtime/runtime.h"
#include "net/asio_task_runner.h"
#include "net/http_fetcher.h"
#include "net/own_clients.h"
#include "net/own_page_fetcher.h"
#include "net/static_files.h"
#include "net/web_server.h"
#include "platform/malloc_options.h"
#include "platform/open_file_limit.h"
#include "programs/bundled_page.h"
#include "programs/escaped_stderr.h"
#include "programs/serve_options.h"

namespace serve_command {
namespace {

using std::chrono::milliseconds;

// Blocks of at least this size are mapped on their own (see TuneHeap).
constexpr int kOwnMappingBytes = 1 << 20;

// One event loop of the server: its io_context, its own HTTP client, the
// fetcher of the page's files, and the runtime whose instances live on it,
// made by the process's one module. It runs until Stop lets it run out of
// work.
struct ServeLoop {
  ServeLoop(net::PageFiles* files, net::OwnClients* own_clients,
            velt::Module* module)
      : runner(io),
        http_fetcher(io, ClientOptions(own_clients)),
        fetcher(&runner, files, &http_fetcher),
        runtime(&runner, &fetcher, module),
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

// The heap of a server whose loops share it. A table text the server has
// not parsed yet is kept in a body of megabytes that lives only until the
// shared parse is found. With glibc's sliding threshold such blocks come
// from the heap after the first is freed, and the heap keeps their pages;
// a fixed threshold keeps them mapped on their own and returned as soon as
// they are freed.
void TuneHeap() {
  platform::SetMallocOption(platform::MallocOption::kMmapThreshold,
                            kOwnMappingBytes);
  // One heap for every loop: an arena per thread keeps what a burst of
  // tabs freed on that thread, which multiplies what an idle tab costs,
  // while the per-thread caches already spare small blocks the lock.
  platform::SetMallocOption(platform::MallocOption::kArenaMax, 1);
}

// Open tabs are told the server is going away (1001) and given this long
// to answer before their connections are closed.
constexpr milliseconds kStopGrace{1000};

// The server on its loops, from the start to a signal's end.
class ServeProcess final {
 public:
  explicit ServeProcess(ServeOptions options)
      : options_(std::move(options.server)),
        threads_(options.threads),
        page_files_(options_.roots) {
    // Should the page's files still go over HTTP (a URL that is not the
    // page's own), connections of this process's own client are never
    // refused for the public's.
    options_.own_clients = &own_clients_;
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  int Run(const std::string& open_files) {
    ParseTables();
    std::vector<net::WebServer::Loop> server_loops;
    for (unsigned long i = 0; i < threads_; ++i) {
      loops_.push_back(
          std::make_unique<ServeLoop>(&page_files_, &own_clients_, &module_));
      server_loops.push_back({&loops_.back()->io, &loops_.back()->runtime});
    }
    net::WebServer server(server_loops, options_);
    std::string error;
    if (!server.Start(&error)) {
      std::fprintf(stderr, "hangul-engine serve: %s\n",
                   programs::EscapeControls(error).c_str());
      return 1;
    }
    for (const std::unique_ptr<ServeLoop>& loop : loops_) {
      loop->fetcher.SetOrigin(server.url());
    }
    boost::asio::signal_set signals(loops_.front()->io, SIGINT, SIGTERM);
    signals.async_wait(
        [this, &server](const boost::system::error_code& ec, int) {
          if (ec) return;
          server.Stop(kStopGrace);
          for (const std::unique_ptr<ServeLoop>& loop : loops_) {
            loop->work.reset();
          }
        });
    std::printf("%s\nServing the input-method page at %s on %lu event loop%s\n",
                open_files.c_str(), server.url().c_str(), threads_,
                threads_ == 1 ? "" : "s");
    std::fflush(stdout);
    RunLoops();
    return 0;
  }

 private:
  // The page's tables, parsed before the first tab asks for them. Every
  // tab then finds them live and keeps none of their bytes, where a burst
  // of tabs opening at once would otherwise each keep a copy until the
  // first parse was done.
  void ParseTables() {
    for (const char* name : {"hanja.txt", "symbol.txt"}) {
      std::string path = net::static_files::FindFile(options_.roots, name);
      std::shared_ptr<const std::string> bytes =
          path.empty() ? nullptr : page_files_.Bytes(path);
      if (bytes != nullptr) tables_.push_back(module_.tables().Share(*bytes));
    }
  }

  // Runs every loop, the first on this thread, until each is out of work.
  void RunLoops() {
    std::vector<std::thread> workers;
    for (size_t i = 1; i < loops_.size(); ++i) {
      workers.emplace_back([loop = loops_[i].get()] { loop->io.run(); });
    }
    loops_.front()->io.run();
    for (std::thread& worker : workers) worker.join();
  }

  net::WebServerOptions options_;
  const unsigned long threads_;
  net::OwnClients own_clients_;
  net::PageFiles page_files_;
  // Lent to every loop's runtime, so that instances on every thread share
  // its tables; it outlives the loops.
  HangulModule module_;
  std::vector<std::shared_ptr<const CandidateTable>> tables_;
  std::vector<std::unique_ptr<ServeLoop>> loops_;
};

}  // namespace

int Main(int argc, char** argv) {
  ServeOptions options = ParseOptions(argc, argv);
  if (options.exit_status >= 0) return options.exit_status;
  // One descriptor per connection: the usual soft limit would refuse
  // tabs long before memory or the cores run out.
  const platform::OpenFileLimit files = platform::RaiseOpenFileLimit();
  FitDescriptors(files.now, &options.server);
  TuneHeap();
  return ServeProcess(std::move(options))
      .Run(platform::DescribeOpenFileLimit(files));
}

}  // namespace serve_command
