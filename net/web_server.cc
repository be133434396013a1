// The listening side of the web server: accepting, refusing beyond the
// cap, /status and stopping. The connections are in http_session.cc and
// engine_session.cc, where Beast is confined: it compiles slowly.
#include "net/web_server.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <utility>

#include "host/runtime/runtime.h"
#include "net/http_session.h"
#include "net/origin_check.h"
#include "net/own_clients.h"
#include "net/server_core.h"

namespace net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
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

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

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
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kRefusal, sizeof(kRefusal) - 1), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void Accept(const std::shared_ptr<WebServer::Core>& core) {
  core->acceptor.async_accept([core](error_code ec, tcp::socket socket) {
    if (core->stopped) return;
    if (ec) {
      // Out of descriptors, most likely: try again a little later
      // rather than spin.
      core->accept_retry.expires_after(kAcceptRetry);
      core->accept_retry.async_wait([core](error_code wait_error) {
        if (!wait_error && !core->stopped) Accept(core);
      });
      return;
    }
    bool own = IsOwnClient(*core, socket);
    if (!own && core->http_connections >= core->options.max_http_connections) {
      ++core->refused_http_connections;
      core->NoteRefusal("HTTP connections", core->options.max_http_connections);
      Refuse(socket);
    } else {
      // Responses and replies go out whole: no waiting for more to send.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      StartHttpSession(core, std::move(socket), own);
    }
    Accept(core);
  });
}

std::string UrlHost(const asio::ip::address& address) {
  if (address.is_unspecified()) {
    return address.is_v6() ? "[::1]" : "127.0.0.1";
  }
  return address.is_v6() ? "[" + address.to_string() + "]"
                         : address.to_string();
}

}  // namespace

WebServer::Core::Core(asio::io_context& io, velt::runtime::Runtime* runtime,
                      WebServerOptions options)
    : io(io),
      runtime(runtime),
      options(std::move(options)),
      acceptor(io),
      accept_retry(io),
      log_timer(io),
      turns(io) {}

std::string WebServer::Core::StatusJson() const {
  size_t loading = 0;
  for (VELT_Instance instance : instances) {
    if (runtime->HasPendingLoads(instance)) ++loading;
  }
  auto field = [](const char* name, size_t value) {
    return "\"" + std::string(name) + "\":" + std::to_string(value);
  };
  return "{" + field("connections", engine_connections) + "," +
         field("instances", runtime->instance_count()) + "," +
         field("loading", loading) + "," +
         field("http_connections", http_connections) + "," +
         field("max_connections", options.max_connections) + "," +
         field("max_http_connections", options.max_http_connections) + "," +
         field("refused_connections", refused_connections) + "," +
         field("refused_http_connections", refused_http_connections) + "," +
         field("rss_bytes", ResidentBytes()) + "}\n";
}

void WebServer::Core::NoteRefusal(const char* what, size_t limit) {
  if (log_timer_running) {
    ++unlogged_refusals;
    return;
  }
  std::cerr << "hangul-engine serve: refusing " << what
            << " beyond the limit of " << limit << std::endl;
  WaitToLogRefusals();
}

void WebServer::Core::WaitToLogRefusals() {
  log_timer_running = true;
  log_timer.expires_after(kRefusalLogInterval);
  log_timer.async_wait([this](error_code ec) {
    if (ec) return;  // stopped: the Core may be gone
    log_timer_running = false;
    if (unlogged_refusals == 0) return;
    std::cerr << "hangul-engine serve: refused " << unlogged_refusals
              << " more connections beyond the limits" << std::endl;
    unlogged_refusals = 0;
    WaitToLogRefusals();
  });
}

WebServer::WebServer(asio::io_context& io, velt::runtime::Runtime* runtime,
                     WebServerOptions options)
    : core_(std::make_shared<Core>(io, runtime, std::move(options))) {}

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
  if (!ec) core.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) core.acceptor.bind(endpoint, ec);
  if (!ec) core.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + core.options.address + " port " +
             std::to_string(core.options.port) + ": " + ec.message();
    error_code ignored;
    core.acceptor.close(ignored);
    return false;
  }
  core.port = core.acceptor.local_endpoint().port();
  core.url =
      "http://" + UrlHost(address) + ":" + std::to_string(core.port) + "/";
  core.hosts =
      origin_check::OwnHosts(core.options.address, core.options.extra_hosts);
  Accept(core_);
  return true;
}

void WebServer::Stop() {
  Core& core = *core_;
  if (core.stopped) return;
  core.stopped = true;
  error_code ignored;
  core.acceptor.close(ignored);
  core.accept_retry.cancel();
  core.log_timer.cancel();
  // Every connection ends now, a closing handshake in progress included.
  // Each Abort removes its connection from the set.
  while (!core.live.empty()) (*core.live.begin())->Abort();
}

uint16_t WebServer::port() const { return core_->port; }

std::string WebServer::url() const { return core_->url; }

size_t WebServer::connections() const { return core_->engine_connections; }

std::string WebServer::Status() const { return core_->StatusJson(); }

}  // namespace net
