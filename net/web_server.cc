// The listening side of the web server: accepting, refusing beyond the
// cap, /status and stopping. The connections are in http_session.cc and
// engine_session.cc, where Beast is confined: it compiles slowly.
#include "net/web_server.h"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "host/runtime/runtime.h"
#include "net/http_session.h"
#include "net/origin_check.h"
#include "net/own_clients.h"
#include "net/server_core.h"
#include "platform/memory.h"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Pause before accepting again after an accept fails.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// At most one refusal line, then one summary line per interval.
constexpr auto kRefusalLogInterval = std::chrono::seconds(1);
// Written without waiting to a connection refused at accept time, if the
// socket takes it, so that a person probing with a client learns why.
constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Server: hangul-engine\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 22\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Too many connections.\n";

// The second field of /proc/self/statm is the resident page count. With 2500 pages of 4096 bytes
// this gives 10240000. If the file cannot be read, both stay 0 and the result is 0.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * platform::PageSize();
}

// Own only from a loopback address whose port own_clients holds; if the peer's endpoint cannot be
// read, the connection counts as not own.
bool IsOwnClient(const WebServer::Core& core, const tcp::socket& socket) {
  if (core.options.own_clients == nullptr) return false;
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  return !ec && peer.address().is_loopback() &&
         core.options.own_clients->Contains(peer.port());
}

// Refuses `socket` at once: the socket is closed before this returns.
void Refuse(tcp::socket& socket) {
  error_code ignored;
  // Non-blocking, so the write never waits on a full send buffer: whatever part of the refusal
  // fits goes out and the rest is dropped.
  socket.non_blocking(true, ignored);
  // The size minus one leaves out the array's terminating NUL.
  socket.write_some(asio::buffer(kRefusal, sizeof(kRefusal) - 1), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Declared ahead because Accept calls Admit and Admit calls MakeRoom before their definitions.
void Admit(const std::shared_ptr<WebServer::Core>& core, ServerLoop* loop,
           tcp::socket socket);
bool MakeRoom(WebServer::Core& core, ServerLoop* loop);

// Accepts on the first loop, each connection onto the next loop in turn,
// where its session then starts.
void Accept(const std::shared_ptr<WebServer::Core>& core) {
  // Round robin: with three loops next_loop runs 0, 1, 2, 0. The socket is made on the chosen
  // loop's io_context, so its session's handlers run there.
  ServerLoop* loop = core->loops[core->next_loop].get();
  core->next_loop = (core->next_loop + 1) % core->loops.size();
  core->acceptor.async_accept(
      loop->io, [core, loop](error_code ec, tcp::socket socket) {
        // After Stop closes the acceptor, the aborted accept lands here and ends the chain without
        // a retry.
        if (core->stopped) return;
        if (ec) {
          // Out of descriptors, most likely: try again a little later
          // rather than spin.
          core->accept_retry.expires_after(kAcceptRetry);
          // The handler holds a shared_ptr to the Core; Stop cancels accept_retry, which sets
          // wait_error.
          core->accept_retry.async_wait([core](error_code wait_error) {
            if (!wait_error && !core->stopped) Accept(core);
          });
          return;
        }
        Admit(core, loop, std::move(socket));
        // The next accept is queued only after this one is admitted, so one accept is outstanding
        // at a time.
        Accept(core);
      });
}

// Admits an accepted connection onto `loop`, or refuses it: beyond its
// address's cap, or beyond the cap of HTTP connections when no connection
// of its loop waits to make room. On the first loop's thread.
void Admit(const std::shared_ptr<WebServer::Core>& core, ServerLoop* loop,
           tcp::socket socket) {
  // Own clients take no per-address slot; `slot` then stays default and is moved into the session
  // either way.
  const bool own = IsOwnClient(*core, socket);
  PeerCounts::Slot slot;
  if (!own) {
    error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;  // already gone; the socket closes here
    if (!core->peers.Take(peer.address(), &slot)) {
      ++core->refused_peer_connections;
      core->NoteRefusal("connections from one address",
                        core->options.max_connections_per_address);
      return Refuse(socket);
    }
  }
  // Responses and replies go out whole: no waiting for more to send.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // The count rises here on the first loop before the dispatch, so the next accept sees it at
  // once. `full` compares the count before this one: with a cap of 4096 and 4096 counted, full is
  // true and the count becomes 4097 until a refusal lowers it back.
  const bool full =
      !own && core->http_connections >= core->options.max_http_connections;
  if (!own) ++core->http_connections;
  // Runs inline if the target is the first loop; otherwise it is queued on that loop's thread.
  asio::dispatch(loop->io, [core, loop, socket = std::move(socket), own, full,
                            slot = std::move(slot)]() mutable {
    // Room is sought only on the newcomer's own loop, as MakeRoom touches only that loop's lists.
    if (full && !MakeRoom(*core, loop)) {
      --core->http_connections;
      ++core->refused_http_connections;
      core->NoteRefusal("HTTP connections", core->options.max_http_connections);
      return Refuse(socket);
    }
    StartHttpSession(core, loop, std::move(socket), own, std::move(slot));
  });
}

// Closes the connection of `loop` that has done least lately, if one
// waits for a request. On the loop's thread.
bool MakeRoom(WebServer::Core& core, ServerLoop* loop) {
  // A stopped loop makes no room, so a newcomer there is refused.
  ServerConnection* first = loop->waiting.First();
  if (first == nullptr || loop->stopped) return false;
  ++core.evicted_http_connections;
  first->Abort();
  return true;
}

std::string UrlHost(const asio::ip::address& address) {
  // A wildcard address cannot serve as a URL host, so loopback stands in; a v6 host is bracketed,
  // as in "[::1]".
  if (address.is_unspecified()) {
    return address.is_v6() ? "[::1]" : "127.0.0.1";
  }
  return address.is_v6() ? "[" + address.to_string() + "]"
                         : address.to_string();
}

// The instances of `loop`, and those still loading. On its thread.
std::pair<size_t, size_t> CountInstances(const ServerLoop& loop) {
  // `loading` counts the instances in loop.instances with pending loads; the total comes from the
  // runtime itself.
  size_t loading = 0;
  for (VELT_Instance instance : loop.instances) {
    if (loop.runtime->HasPendingLoads(instance)) ++loading;
  }
  return {loop.runtime->instance_count(), loading};
}

}  // namespace

// The acceptor, the retry timer and the log timer all live on the first loop, so their handlers
// run on its thread. `peers` reads this->options because the parameter has already been moved
// from.
WebServer::Core::Core(const std::vector<WebServer::Loop>& server_loops,
                      WebServerOptions options)
    : options(std::move(options)),
      acceptor(*server_loops.front().io),
      accept_retry(*server_loops.front().io),
      peers(this->options.max_connections_per_address,
            this->options.cap_loopback_peers),
      log_timer(*server_loops.front().io) {
  for (const WebServer::Loop& loop : server_loops) {
    loops.push_back(std::make_unique<ServerLoop>(*loop.io, loop.runtime));
  }
}

// Each field renders as "\"loops\":2"; the object ends with a newline.
std::string WebServer::Core::StatusJson(size_t instances,
                                        size_t loading) const {
  auto field = [](const char* name, uint64_t value) {
    return "\"" + std::string(name) + "\":" + std::to_string(value);
  };
  return "{" + field("connections", engine_connections) + "," +
         field("instances", instances) + "," + field("loading", loading) + "," +
         field("http_connections", http_connections) + "," +
         field("max_connections", options.max_connections) + "," +
         field("max_http_connections", options.max_http_connections) + "," +
         field("refused_connections", refused_connections) + "," +
         field("refused_http_connections", refused_http_connections) + "," +
         field("evicted_http_connections", evicted_http_connections) + "," +
         field("refused_peer_connections", refused_peer_connections) + "," +
         field("requests", requests) + "," + field("loops", loops.size()) +
         "," + field("rss_bytes", ResidentBytes()) + "}\n";
}

// compare_exchange_weak reloads `now` when it fails, so concurrent loops cannot pass the cap. With
// a cap of 10000 and 9999 open, one caller stores 10000 and the other rereads 10000 and returns
// false.
bool WebServer::Core::AdmitEngineConnection() {
  size_t now = engine_connections.load();
  do {
    if (now >= options.max_connections) return false;
  } while (!engine_connections.compare_exchange_weak(now, now + 1));
  return true;
}

// Reached from the first loop for refusals per address and from any loop for HTTP refusals, hence
// the mutex. The first refusal prints at once; during the interval that follows, refusals are only
// counted.
void WebServer::Core::NoteRefusal(const char* what, size_t limit) {
  std::lock_guard<std::mutex> hold(log_mutex);
  if (log_timer_running) {
    ++unlogged_refusals;
    return;
  }
  std::cerr << "hangul-engine serve: refusing " << what
            << " beyond the limit of " << limit << std::endl;
  WaitToLogRefusals();
}

void WebServer::Core::StopLog() {
  std::lock_guard<std::mutex> hold(log_mutex);
  // Cancelling under the mutex keeps it from racing a handler that is about to rearm the timer.
  log_timer.cancel();
}

// Under log_mutex.
void WebServer::Core::WaitToLogRefusals() {
  // Each interval that saw refusals prints their count and rearms. A quiet interval clears the
  // flag, so the next refusal prints its own line at once.
  log_timer_running = true;
  log_timer.expires_after(kRefusalLogInterval);
  log_timer.async_wait([this](error_code ec) {
    // The handler captures a raw `this`, so a cancelled wait must return without touching the
    // Core.
    if (ec) return;  // stopped: the Core may be gone
    std::lock_guard<std::mutex> hold(log_mutex);
    log_timer_running = false;
    if (unlogged_refusals == 0) return;
    std::cerr << "hangul-engine serve: refused " << unlogged_refusals
              << " more connections beyond the limits" << std::endl;
    unlogged_refusals = 0;
    WaitToLogRefusals();
  });
}

// Instances live on their own loop, so a counting task goes to every loop. The shared tally adds
// up their counts under its mutex, and the last task to finish posts the reply to reply_loop. With
// three loops, remaining goes 3, 2, 1, 0, and the third task replies.
void CollectStatus(const std::shared_ptr<WebServer::Core>& core,
                   ServerLoop* reply_loop,
                   std::function<void(std::string)> done) {
  struct Tally {
    std::mutex mutex;
    size_t remaining = 0;
    size_t instances = 0;
    size_t loading = 0;
  };
  auto tally = std::make_shared<Tally>();
  tally->remaining = core->loops.size();
  for (const std::unique_ptr<ServerLoop>& loop : core->loops) {
    asio::post(loop->io, [core, tally, loop = loop.get(), reply_loop, done] {
      std::pair<size_t, size_t> counts = CountInstances(*loop);
      std::lock_guard<std::mutex> hold(tally->mutex);
      tally->instances += counts.first;
      tally->loading += counts.second;
      if (--tally->remaining != 0) return;
      asio::post(reply_loop->io, [core, tally, done] {
        done(core->StatusJson(tally->instances, tally->loading));
      });
    });
  }
}

WebServer::WebServer(const std::vector<Loop>& loops, WebServerOptions options)
    : core_(std::make_shared<Core>(loops, std::move(options))) {}

// A single-loop server is the vector form with one entry.
WebServer::WebServer(asio::io_context& io, velt::runtime::Runtime* runtime,
                     WebServerOptions options)
    : WebServer(std::vector<Loop>{{&io, runtime}}, std::move(options)) {}

// The default grace is zero, so destruction closes everything at once.
WebServer::~WebServer() { Stop(); }

bool WebServer::Start(std::string* error) {
  Core& core = *core_;
  error_code ec;
  asio::ip::address address = asio::ip::make_address(core.options.address, ec);
  if (ec) {
    *error = "bad address '" + core.options.address + "'";
    return false;
  }
  tcp::endpoint endpoint(address, core.options.port);
  core.acceptor.open(endpoint.protocol(), ec);
  // reuse_address lets a restart bind the port while old connections linger in TIME_WAIT.
  if (!ec) core.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) core.acceptor.bind(endpoint, ec);
  if (!ec) core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + core.options.address + " port " +
             std::to_string(core.options.port) + ": " + ec.message();
    error_code ignored;
    // The acceptor is closed on any failure, so a failed Start leaves no socket open.
    core.acceptor.close(ignored);
    return false;
  }
  // With port 0 in the options, only the bound socket knows which port the system chose.
  core.port = core.acceptor.local_endpoint().port();
  core.url =
      "http://" + UrlHost(address) + ":" + std::to_string(core.port) + "/";
  core.hosts =
      origin_check::OwnHosts(core.options.address, core.options.extra_hosts);
  // Hands the shared Core to the accept chain, whose handlers keep it alive after the WebServer is
  // gone.
  Accept(core_);
  return true;
}

void WebServer::Stop(std::chrono::milliseconds grace) {
  Core& core = *core_;
  // exchange returns the old value, so every call after the first returns here.
  if (core.stopped.exchange(true)) return;
  error_code ignored;
  core.acceptor.close(ignored);
  core.accept_retry.cancel();
  core.StopLog();
  for (const std::unique_ptr<ServerLoop>& loop : core.loops) {
    // Inline on the first loop, which is the caller's thread; queued on the others. Each task
    // holds the Core until it runs.
    asio::dispatch(loop->io, [core = core_, loop = loop.get(), grace] {
      loop->stopped = true;
      if (grace.count() == 0) {
        // Every connection ends now, a closing handshake included.
        loop->stop_timer.cancel();
        return loop->live.AbortAll();
      }
      // The timer first: the last connection may close inside GoAwayAll.
      loop->stop_timer.expires_after(grace);
      // When the grace expires, AbortAll closes whatever is still open. A cancel, whether from
      // GoAwayAll's callback or a second Stop, makes the wait fail, so nothing is aborted.
      loop->stop_timer.async_wait([core, loop](error_code ec) {
        if (!ec) loop->live.AbortAll();
      });
      loop->live.GoAwayAll([loop] { loop->stop_timer.cancel(); });
    });
  }
}

uint16_t WebServer::port() const { return core_->port; }

std::string WebServer::url() const { return core_->url; }

size_t WebServer::connections() const { return core_->engine_connections; }

// Counts the first loop only, synchronously on the caller's thread, which is why it is meant for a
// server on one loop.
std::string WebServer::Status() const {
  std::pair<size_t, size_t> counts = CountInstances(*core_->loops.front());
  return core_->StatusJson(counts.first, counts.second);
}

}  // namespace net
