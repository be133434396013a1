// EngineStream: the TCP stream under the engine's WebSockets. It is
// Beast's tcp_stream but for how a WebSocket's connection ends: after the
// close frames, what the peer still sends is read and dropped until it
// closes, where Beast reads once and closes. A peer cut off in the middle
// of a long message (one over the size limit, say) would otherwise get a
// reset in place of the close frame it was sent. Internal to net/; Beast.
#ifndef NET_ENGINE_STREAM_H_
#define NET_ENGINE_STREAM_H_

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/role.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace net {

// Beast's unlimited rate policy under a name of this namespace, so that
// the teardown below is the one found for EngineStream.
class EngineRatePolicy {
  friend class boost::beast::rate_policy_access;

  std::size_t available_read_bytes() const noexcept {
    return (std::numeric_limits<std::size_t>::max)();
  }
  std::size_t available_write_bytes() const noexcept {
    return (std::numeric_limits<std::size_t>::max)();
  }
  void transfer_read_bytes(std::size_t) const noexcept {}
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}
};

using EngineStream =
    boost::beast::basic_stream<boost::asio::ip::tcp,
                               boost::asio::any_io_executor, EngineRatePolicy>;

namespace engine_stream {

constexpr std::size_t kDrainPiece = 16 * 1024;
// Past this much, the connection is closed anyway. The WebSocket's own
// closing timeout also bounds the wait.
constexpr std::size_t kMaxDrainBytes = 16 << 20;

// Reads and drops until the peer closes, then closes and calls the
// handler with no error (the end is what was waited for) or the error.
template <class Handler>
struct DrainOp {
  EngineStream* stream;
  Handler handler;
  std::unique_ptr<char[]> piece;
  std::size_t drained = 0;

  void operator()(boost::system::error_code ec, std::size_t count) {
    drained += count;
    if (!ec && drained < kMaxDrainBytes) {
      char* into = piece.get();
      stream->socket().async_read_some(boost::asio::buffer(into, kDrainPiece),
                                       std::move(*this));
      return;
    }
    boost::system::error_code ignored;
    stream->socket().close(ignored);
    if (ec == boost::asio::error::eof) ec = {};
    handler(ec);
  }
};

}  // namespace engine_stream

// Found by Beast's WebSocket stream through the rate policy's namespace.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, EngineStream& stream,
                    TeardownHandler&& handler) {
  boost::system::error_code ignored;
  if (role == boost::beast::role_type::server) {
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send,
                             ignored);
  }
  engine_stream::DrainOp<std::decay_t<TeardownHandler>> op{
      &stream, std::forward<TeardownHandler>(handler),
      std::unique_ptr<char[]>(new char[engine_stream::kDrainPiece])};
  char* into = op.piece.get();
  stream.socket().async_read_some(
      boost::asio::buffer(into, engine_stream::kDrainPiece), std::move(op));
}

}  // namespace net

#endif  // NET_ENGINE_STREAM_H_
