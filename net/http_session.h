// The HTTP side of the web server: one connection until it closes or
// becomes a WebSocket (see web_server.h for what is served and refused).
// Internal to net/; Beast is confined to the .cc files.
#ifndef NET_HTTP_SESSION_H_
#define NET_HTTP_SESSION_H_

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "net/server_core.h"

namespace net {

// Serves requests on `socket` until the connection ends or is upgraded.
// A connection of the server's own client (`own`) is not counted against
// the cap of HTTP connections; any other was counted in
// `core->http_connections` when it was accepted, and holds `slot` in the
// count of its address (kept by the WebSocket it may become). The session
// runs on `loop`, whose thread calls this, keeps itself alive through its
// pending operations, registers in `loop->live`, and in `loop->waiting`
// while it waits for a request.
void StartHttpSession(const std::shared_ptr<WebServer::Core>& core,
                      ServerLoop* loop, boost::asio::ip::tcp::socket socket,
                      bool own, PeerCounts::Slot slot);

}  // namespace net

#endif  // NET_HTTP_SESSION_H_
