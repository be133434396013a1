// The state that the web server's connections share: its options and
// names, the live connections, the counts of /status and the turns of the
// engine's messages. Internal to net/ (web_server.cc, http_session.cc,
// engine_session.cc). Everything runs on the io_context's thread.
#ifndef NET_SERVER_CORE_H_
#define NET_SERVER_CORE_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "host/velt_types.h"
#include "net/fair_turns.h"
#include "net/web_server.h"

namespace velt {
namespace runtime {
class Runtime;
}  // namespace runtime
}  // namespace velt

namespace net {

// A connection that WebServer::Stop must end at once. Each registers
// itself in Core::live while its socket is open, and leaves it when the
// socket is closed.
class ServerConnection {
 public:
  // Closes the socket now, without a closing handshake; what is in flight
  // ends with an error.
  virtual void Abort() = 0;

 protected:
  ~ServerConnection() = default;
};

struct WebServer::Core {
  Core(boost::asio::io_context& io, velt::runtime::Runtime* runtime,
       WebServerOptions options);

  std::string StatusJson() const;
  // Counts a connection refused for being over `limit` and says so on
  // std::cerr: the first of a burst at once, then at most one line a
  // second with the number refused since.
  void NoteRefusal(const char* what, size_t limit);
  void WaitToLogRefusals();

  boost::asio::io_context& io;
  velt::runtime::Runtime* const runtime;
  const WebServerOptions options;
  std::vector<std::string> hosts;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer accept_retry;
  boost::asio::steady_timer log_timer;
  uint16_t port = 0;
  std::string url;
  bool stopped = false;

  std::set<ServerConnection*> live;
  // Public connections not yet upgraded (the server's own are not
  // counted), and WebSocket connections given an instance or about to be.
  size_t http_connections = 0;
  size_t engine_connections = 0;
  std::set<VELT_Instance> instances;
  size_t refused_http_connections = 0;
  size_t refused_connections = 0;
  // Refusals since the last line written, while a burst lasts.
  size_t unlogged_refusals = 0;
  bool log_timer_running = false;

  FairTurns turns;
};

}  // namespace net

#endif  // NET_SERVER_CORE_H_
