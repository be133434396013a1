// The state that the web server's connections share: its options and
// names, its event loops with their live connections, the counts of
// /status and the turns of the engine's messages. Internal to net/
// (web_server.cc, http_session.cc, engine_session.cc).
//
// Threads: each connection lives on one Loop for its whole life, and
// touches that Loop's members on its thread only. What the loops share is
// the Core's constant part and its atomic counts; the refusal log runs on
// the first loop.
#ifndef NET_SERVER_CORE_H_
#define NET_SERVER_CORE_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/velt_types.h"
#include "net/fair_turns.h"
#include "net/server_connections.h"
#include "net/web_server.h"

namespace velt {
namespace runtime {
class Runtime;
}  // namespace runtime
}  // namespace velt

namespace net {

// One event loop of the server, and the runtime whose instances live on
// it. Everything here is used on the loop's thread only.
struct ServerLoop {
  ServerLoop(boost::asio::io_context& io, velt::runtime::Runtime* runtime)
      : io(io), runtime(runtime), turns(io), stop_timer(io) {}

  boost::asio::io_context& io;
  velt::runtime::Runtime* const runtime;
  LiveConnections live;
  WaitingConnections waiting;
  std::set<VELT_Instance> instances;
  FairTurns turns;
  // Ends the connections left when a stop's moment is over.
  boost::asio::steady_timer stop_timer;
  bool stopped = false;
};

struct WebServer::Core {
  Core(const std::vector<WebServer::Loop>& loops, WebServerOptions options);

  // The counts of /status, with the loops' own counts of instances and of
  // instances still loading their tables.
  std::string StatusJson(size_t instances, size_t loading) const;
  // Counts a connection refused for being over `limit` and says so on
  // std::cerr: the first of a burst at once, then at most one line a
  // second with the number refused since. Any thread.
  void NoteRefusal(const char* what, size_t limit);
  // Ends the refusal log's wait, so that the first loop can run out of
  // work. On the first loop's thread.
  void StopLog();
  // Takes a WebSocket connection if there is room for one more; the
  // caller gives it back with `--engine_connections`. Any thread.
  bool AdmitEngineConnection();

  const WebServerOptions options;
  std::vector<std::unique_ptr<ServerLoop>> loops;
  std::vector<std::string> hosts;
  // On the first loop.
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer accept_retry;
  size_t next_loop = 0;
  uint16_t port = 0;
  std::string url;
  std::atomic<bool> stopped{false};

  // Public connections not yet upgraded (the server's own are not
  // counted), and WebSocket connections given an instance or about to be.
  std::atomic<size_t> http_connections{0};
  std::atomic<size_t> engine_connections{0};
  std::atomic<size_t> refused_http_connections{0};
  std::atomic<size_t> refused_connections{0};
  // Connections closed to make room for a newcomer, and newcomers refused
  // for their address's cap.
  std::atomic<size_t> evicted_http_connections{0};
  std::atomic<size_t> refused_peer_connections{0};
  PeerCounts peers;
  // Messages handed to the engine since the start.
  std::atomic<uint64_t> requests{0};

 private:
  void WaitToLogRefusals();

  std::mutex log_mutex;
  boost::asio::steady_timer log_timer;  // on the first loop
  // Refusals since the last line written, while a burst lasts.
  size_t unlogged_refusals = 0;
  bool log_timer_running = false;
};

// Answers `done` on `reply_loop`'s thread with the JSON object of GET
// /status, once every loop has counted its own instances on its thread.
void CollectStatus(const std::shared_ptr<WebServer::Core>& core,
                   ServerLoop* reply_loop,
                   std::function<void(std::string)> done);

}  // namespace net

#endif  // NET_SERVER_CORE_H_
