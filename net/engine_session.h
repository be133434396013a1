// The engine's side of the web server: one WebSocket connection and its
// instance (see web_server.h for what the connection does and how it is
// refused). Internal to net/; Beast is confined to the .cc files.
#ifndef NET_ENGINE_SESSION_H_
#define NET_ENGINE_SESSION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>

#include "net/server_core.h"

namespace net {

// Completes the WebSocket handshake of `request` on `socket`, creates the
// connection's instance on `loop`'s runtime, and serves it until either
// side closes. Beyond the server's cap of WebSocket connections the
// connection is closed right after the handshake with code 1013, and no
// instance is made. The session runs on `loop`, whose thread calls this,
// keeps itself alive through its pending operations and registers in
// `loop->live`; it holds `slot`, its place in its address's count, until
// it closes.
void StartEngineSession(
    const std::shared_ptr<WebServer::Core>& core, ServerLoop* loop,
    boost::asio::ip::tcp::socket socket,
    boost::beast::http::request<boost::beast::http::string_body> request,
    PeerCounts::Slot slot);

}  // namespace net

#endif  // NET_ENGINE_SESSION_H_
