// WebServer: the engine's web host. It serves the page folders over HTTP
// and the engine over a WebSocket beside them (at "/engine"). Each
// WebSocket connection is one embedding: the server creates an instance of
// the module for it, with a fresh handle, when the handshake completes, and
// destroys it when the socket closes. Every text frame is delivered to the
// instance as a string var, every binary frame as an array-buffer var, and
// every message the instance posts goes back as one text frame, in order;
// replies wait in a queue of the connection, none is dropped while it is
// open.
//
// Refusals, each with a reason a person can read:
//   - a request line longer than `max_request_line_bytes`: 414; header
//     fields longer than `max_header_bytes`: 431; a request that does not
//     parse, two Host headers, or HTTP/1.1 without Host: 400; each closes
//     the connection;
//   - a Host header that is not one of the server's own names: 403, and the
//     connection closed;
//   - a WebSocket handshake whose Origin header is present and is neither
//     the server's own origin nor one of `allowed_origins`: 403 (clients
//     that are not browsers send no Origin and are let in);
//   - a request line and headers not in within `header_timeout` of the
//     connection or the previous response: the connection is closed;
//   - a connection beyond `max_http_connections` that are not yet
//     WebSockets makes room: the connection of its loop that waits for a
//     request (idle, part way through one, or lingering after its last
//     response) and has gone longest without answering one is closed. Only
//     if none waits is the newcomer refused: a 503 written at once if the
//     socket takes it, then closed, without reading; counted in /status
//     and logged a line at a time;
//   - a connection from a peer that already has
//     `max_connections_per_address` open, HTTP and WebSocket together:
//     refused the same way. Peers on loopback are not counted (a reverse
//     proxy there speaks for everyone) unless `cap_loopback_peers`;
//   - a WebSocket connection beyond `max_connections`: accepted, then
//     closed with code 1013 and the reason "too many connections ...";
//   - a message longer than `max_message_bytes`: closed with code 1009,
//     as soon as a frame header announces it (before its bytes come);
//   - a response, or a WebSocket reply, that has not gone out within
//     `send_timeout`: the connection is closed;
//   - a WebSocket silent for `idle_timeout` is pinged; one that does not
//     answer within as long again is closed;
//   - a method other than GET or HEAD: 405; a path outside the folders, a
//     hidden file (or a link to one) or a missing one: 404.
// Connections from this process's own HTTP client (`own_clients`) never
// count against `max_http_connections` or the cap per address, and are
// never closed to make room.
// Messages are taken in turns across the connections (FairTurns): one that
// floods the server, or sends costly requests, waits behind the others.
// The input-method library's files (static_files::IsLibraryFile) carry
// CORS headers for a request whose Origin is one of `allowed_origins`, so
// that those pages can import it; nothing else is shared across origins.
// GET /status answers a JSON object of live counts, for monitoring and
// tests: {"connections":N,"instances":N,"loading":N,"http_connections":N,
// "max_connections":N,"max_http_connections":N,"refused_connections":N,
// "refused_http_connections":N,"evicted_http_connections":N,
// "refused_peer_connections":N,"requests":N,"loops":N,"rss_bytes":N}
// (the refused and evicted counts and the engine's requests since the
// start).
//
// Threads: the server runs on one or more event loops, each an io_context
// run by a thread of its own, with the runtime whose tasks run there. The
// first loop accepts connections and hands them to the loops in turn; a
// connection and its instance then live on their loop for good, so that
// loop is the instance's main thread. The server starts no threads; its
// methods are called on the first loop's thread.
#ifndef NET_WEB_SERVER_H_
#define NET_WEB_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace velt {
namespace runtime {
class Runtime;
}  // namespace runtime
}  // namespace velt

namespace net {

class OwnClients;

struct WebServerOptions {
  // The address to listen on: loopback unless the caller says otherwise.
  std::string address = "127.0.0.1";
  // 0 picks a free port; WebServer::port() tells which.
  uint16_t port = 0;
  // Folders served at "/", searched in order for each file.
  std::vector<std::string> roots;
  // Host names the server also answers to, beside its own (see
  // origin_check::OwnHosts), e.g. "myhost.example".
  std::vector<std::string> extra_hosts;
  // Origins of other sites' pages that may use the engine and import the
  // library, in the form origin_check::CanonicalOrigin gives, e.g.
  // "https://notes.example".
  std::vector<std::string> allowed_origins;
  // The sockets of this process's own HTTP client, which are never
  // refused for lack of connections. Borrowed; may be null.
  const OwnClients* own_clients = nullptr;

  // WebSocket connections, each with an instance of the engine. An idle
  // one costs its socket and an instance whose tables are shared.
  size_t max_connections = 10000;
  // Connections not yet upgraded to WebSockets. Idle ones cost a socket
  // and a few hundred bytes; the header timeout frees held ones, and a
  // newcomer beyond the cap closes the one that has done least lately.
  size_t max_http_connections = 4096;
  // Connections open at once from one peer address, HTTP and WebSocket
  // together. A browser opens a few per page and one per tab.
  size_t max_connections_per_address = 256;
  // Counts peers on loopback against the cap per address too.
  bool cap_loopback_peers = false;
  // The request line, and the header fields after it.
  size_t max_request_line_bytes = 8 << 10;
  size_t max_header_bytes = 8 << 10;
  // The request line and headers must be in within this time of the
  // connection, or of the previous response on a kept-alive one.
  std::chrono::milliseconds header_timeout{10000};
  // A response, or a WebSocket reply, that has not gone out in this time
  // ends its connection.
  std::chrono::milliseconds send_timeout{30000};
  // A WebSocket silent for this long is pinged, and closed if it stays
  // silent as long again. Browsers answer pings of idle tabs by
  // themselves.
  std::chrono::milliseconds idle_timeout{60000};
  // The WebSocket opening and closing handshakes.
  std::chrono::milliseconds handshake_timeout{5000};
  // The page's requests are tens of bytes. The engine's work grows with
  // the text and every connection shares one thread, so this bounds how
  // long one request can keep the others waiting.
  size_t max_message_bytes = 4 << 10;
  // Reading from a WebSocket pauses while this many bytes of replies wait
  // for a client that does not read them, and resumes below half of it.
  size_t max_queued_reply_bytes = 4 << 20;
};

class WebServer final {
 public:
  // One event loop: the io_context, and the runtime that runs its tasks on
  // it. Both borrowed.
  struct Loop {
    boost::asio::io_context* io;
    velt::runtime::Runtime* runtime;
  };

  // `loops` holds at least one loop. Each io_context and runtime must
  // outlive every handler the server leaves on it: run each io_context
  // until it is out of work after Stop(), or destroy it, before destroying
  // its runtime.
  WebServer(const std::vector<Loop>& loops, WebServerOptions options);
  // A server on one loop.
  WebServer(boost::asio::io_context& io, velt::runtime::Runtime* runtime,
            WebServerOptions options);
  // Stop()s.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds, listens and starts accepting. False, with `*error` saying why,
  // if the address is bad or taken. Call once.
  bool Start(std::string* error);
  // Stops accepting and ends every connection: those of the first loop
  // begin to end before this returns, their instances destroyed; those of
  // the other loops in a task posted to each. With a `grace`, each
  // WebSocket is sent a close frame with code 1001 ("going away") and a
  // response being sent may finish; what is still open after `grace` is
  // closed. Without, everything is closed at once. Only the first call
  // counts. The loops then run out of the server's work.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

  // The bound port, after Start.
  uint16_t port() const;
  // The page's URL, "http://127.0.0.1:PORT/", after Start. Instances are
  // embedded in this page, so their tables are fetched from this server.
  std::string url() const;

  // Open WebSocket connections (handshakes in progress included).
  size_t connections() const;
  // The JSON object that GET /status answers, for a server on one loop.
  std::string Status() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace net

#endif  // NET_WEB_SERVER_H_
