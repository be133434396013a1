/*
 * Builds a multi-loop server for tests and blocking clients to probe it. Each Loop bundles an
 * io_context, a task runner on it, a fetcher over the page files that falls back to a routing
 * fetcher, and a runtime. ServerLoops passes every loop's io_context and runtime to one WebServer
 * and starts it. It then gives each fetcher the server's URL and only after that starts one thread
 * per loop. Teardown runs Stop on the first loop and waits for it, then releases each loop's work
 * guard so its thread can be joined.
 */
#include "net/testing/server_loops.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <regex>
#include <utility>

#include "host/runtime/routing_fetcher.h"
#include "host/runtime/runtime.h"
#include "net/asio_task_runner.h"
#include "net/own_page_fetcher.h"
#include "net/testing/raw_client.h"

namespace net {
namespace testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Members are built in declaration order, so io exists before the runner and the runner and
// `others` exist before the fetcher and runtime that take pointers to them.
struct ServerLoops::Loop {
  Loop(PageFiles* files, velt::Module* module)
      : runner(io),
        others(&runner),
        fetcher(&runner, files, &others),
        runtime(&runner, &fetcher, module),
        work(io.get_executor()) {}

  asio::io_context io;
  AsioTaskRunner runner;
  // Every URL but the page's own fails, as no other is served here.
  velt::runtime::RoutingFetcher others;
  OwnPageFetcher fetcher;
  velt::runtime::Runtime runtime;
  // Keeps io.run() from returning while the loop has no handlers, until the destructor resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

ServerLoops::ServerLoops(size_t loops, const std::string& root,
                         velt::Module* module) {
  files_ = std::make_unique<PageFiles>(std::vector<std::string>{root});
  std::vector<WebServer::Loop> server_loops;
  for (size_t i = 0; i < loops; ++i) {
    loops_.push_back(std::make_unique<Loop>(files_.get(), module));
    server_loops.push_back({&loops_.back()->io, &loops_.back()->runtime});
  }
  WebServerOptions options;
  options.roots = {root};
  server_ = std::make_unique<WebServer>(server_loops, options);
  std::string error;
  // On failure port_ stays 0 and no thread starts, so the destructor skips the posted Stop.
  if (!server_->Start(&error)) return;
  port_ = server_->port();
  // Origins are set before any thread runs, so no loop sees a fetcher without one.
  for (const std::unique_ptr<Loop>& loop : loops_) {
    loop->fetcher.SetOrigin(server_->url());
  }
  for (const std::unique_ptr<Loop>& loop : loops_) {
    loop->thread = std::thread([io = &loop->io] { io->run(); });
  }
}

// Stop is posted to the first loop because the server's methods belong on its thread; the wait
// keeps `stopped`, captured by reference, alive until the task has run.
ServerLoops::~ServerLoops() {
  if (!loops_.empty() && loops_.front()->thread.joinable()) {
    std::promise<void> stopped;
    asio::post(loops_.front()->io, [this, &stopped] {
      server_->Stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  // With its guard gone, a loop's run() returns once the handlers the server left there are done.
  for (const std::unique_ptr<Loop>& loop : loops_) {
    loop->work.reset();
    if (loop->thread.joinable()) loop->thread.join();
  }
  // By now every thread is joined; ~WebServer's own Stop returns at once since stopping already
  // happened.
  server_.reset();
}

// A loop whose thread never started gives a default-constructed id.
std::vector<std::thread::id> ServerLoops::thread_ids() const {
  std::vector<std::thread::id> ids;
  for (const std::unique_ptr<Loop>& loop : loops_) {
    ids.push_back(loop->thread.get_id());
  }
  return ids;
}

struct EngineClient::Socket {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  bool open = false;
};

EngineClient::EngineClient(uint16_t port)
    : socket_(std::make_unique<Socket>()) {
  beast::error_code ec;
  socket_->ws.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (!ec) {
    socket_->ws.handshake("127.0.0.1:" + std::to_string(port), "/engine", ec);
  }
  // Open only if both the TCP connect and the WebSocket handshake to "/engine" succeeded.
  socket_->open = !ec;
}

EngineClient::~EngineClient() { Close(); }

bool EngineClient::connected() const { return socket_->open; }

std::string EngineClient::Ask(const std::string& message) {
  if (!socket_->open) return "";
  beast::error_code ec;
  socket_->ws.text(true);
  socket_->ws.write(asio::buffer(message), ec);
  beast::flat_buffer buffer;
  // Reads one whole message as the reply; no timeout is set here.
  if (!ec) socket_->ws.read(buffer, ec);
  if (ec) return "";
  return beast::buffers_to_string(buffer.data());
}

void EngineClient::Close() {
  if (!socket_->open) return;
  // Cleared first, so the destructor's Close after an explicit one does nothing.
  socket_->open = false;
  beast::error_code ignored;
  socket_->ws.close(websocket::close_code::normal, ignored);
}

std::string FetchStatus(uint16_t port) {
  RawConnection connection(port);
  connection.Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  return BodyOf(connection.ReadResponse());
}

// The key must sit right after a quote: for "connections", the text "\"http_connections\":5" does
// not match, as an underscore precedes it there.
std::optional<size_t> StatusCount(const std::string& status,
                                  const std::string& name) {
  std::smatch match;
  if (!std::regex_search(status, match,
                         std::regex("\"" + name + "\":([0-9]+)"))) {
    return std::nullopt;
  }
  return std::stoul(match[1]);
}

}  // namespace testing
}  // namespace net
