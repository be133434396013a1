#include "net/engine_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <utility>

#include "host/runtime/runtime.h"
#include "host/var.h"
#include "host/weak_ptr.h"
#include "net/engine_stream.h"
#include "net/reply_queue.h"

namespace net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr char kServerName[] = "hangul-engine";
// A WebSocket message is read in pieces of this size, so that the size
// limit is enforced before a long message is buffered whole.
constexpr size_t kReadPiece = 64 * 1024;

// One WebSocket connection and its instance. The instance's sink holds a
// WeakPtr to it, so replies posted after the end are dropped.
class EngineSession final : public ServerConnection,
                            public std::enable_shared_from_this<EngineSession> {
 public:
  EngineSession(std::shared_ptr<WebServer::Core> core, ServerLoop* loop,
                tcp::socket socket, PeerCounts::Slot slot)
      : core_(std::move(core)),
        loop_(loop),
        ws_(std::move(socket)),
        registration_(loop_->live.Add(this)),
        slot_(std::move(slot)),
        replies_(core_->options.max_queued_reply_bytes),
        send_timer_(loop_->io) {}
  ~EngineSession() { End(); }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  void Run(http::request<http::string_body> request) {
    const WebServerOptions& options = core_->options;
    admitted_ = core_->AdmitEngineConnection();
    if (!admitted_) {
      ++core_->refused_connections;
      core_->NoteRefusal("WebSocket connections", options.max_connections);
    }
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = options.handshake_timeout;
    timeouts.idle_timeout = options.idle_timeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) {
          response.set(http::field::server, kServerName);
        }));
    // Beast checks each frame header against the limit, and closes with
    // code 1009 at once: a header announcing more than the limit is not
    // waited on for bytes that may never come.
    ws_.read_message_max(options.max_message_bytes);
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code ec) {
                       self->OnAccept(ec);
                     });
  }

  void Abort() override {
    End();
    registration_.Reset();
    slot_.Reset();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void GoAway() override {
    if (!accepted_) return Abort();
    if (!ended_) {
      CloseWith(websocket::close_code::going_away, "the server is stopping");
    }
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return Abort();
    accepted_ = true;
    if (!admitted_) {
      return CloseWith(websocket::close_code::try_again_later,
                       "too many connections: the limit is " +
                           std::to_string(core_->options.max_connections));
    }
    instance_ = loop_->runtime->CreateInstance(
        core_->url,
        [self = weak_factory_.GetWeakPtr()](const velt::Var& message) {
          if (self) self->Send(message.AsString());
        });
    if (instance_ == 0) {
      return CloseWith(websocket::close_code::internal_error,
                       "the engine refused the instance");
    }
    loop_->instances.insert(instance_);
    turn_key_ = loop_->turns.Join();
    Read();
  }

  void Read() {
    ws_.async_read_some(
        buffer_, kReadPiece,
        [self = shared_from_this()](beast::error_code ec, size_t) {
          self->OnRead(ec);
        });
  }

  void OnRead(beast::error_code ec) {
    if (ended_) return;
    // A message over the limit has had its close frame (1009) from Beast.
    if (ec) return Abort();
    if (!ws_.is_message_done()) return Read();
    std::string bytes = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    velt::Var message = ws_.got_text()
                            ? velt::Var(std::move(bytes))
                            : velt::Var::ArrayBuffer(std::move(bytes));
    // The next message is read once this one has had its turn.
    loop_->turns.Push(turn_key_, [self = shared_from_this(), message] {
      self->Handle(message);
    });
  }

  void Handle(const velt::Var& message) {
    if (ended_) return;
    ++core_->requests;
    loop_->runtime->HandleMessageNow(instance_, message);
    if (ended_) return;
    if (replies_.MayReadNext()) Read();
  }

  void Send(std::string text) {
    if (ended_) return;
    if (replies_.Push(std::move(text))) Write();
  }

  void Write() {
    send_timer_.expires_after(core_->options.send_timeout);
    send_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Abort();
    });
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(replies_.writing()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->OnWrite(ec);
                    });
  }

  void OnWrite(beast::error_code ec) {
    send_timer_.cancel();
    if (ec) return Abort();
    ReplyQueue::AfterSend next = replies_.Sent();
    if (ended_) return;
    if (next.resume_reading) Read();
    if (next.write_next) Write();
  }

  // Ends the instance now and closes the socket with a closing handshake,
  // which the handshake timeout bounds.
  void CloseWith(websocket::close_code code, const std::string& reason) {
    End();
    ws_.async_close(websocket::close_reason(code, reason),
                    [self = shared_from_this()](beast::error_code) {
                      self->registration_.Reset();
                      self->slot_.Reset();
                    });
  }

  // Destroys the instance (its undelivered replies are dropped and its
  // downloads aborted) and leaves the server's counts.
  void End() {
    if (ended_) return;
    ended_ = true;
    send_timer_.cancel();
    if (instance_ != 0) {
      loop_->instances.erase(instance_);
      loop_->runtime->DestroyInstance(instance_);
      instance_ = 0;
    }
    if (turn_key_ != 0) loop_->turns.Leave(turn_key_);
    if (admitted_) --core_->engine_connections;
  }

  const std::shared_ptr<WebServer::Core> core_;
  ServerLoop* const loop_;
  websocket::stream<EngineStream> ws_;
  LiveConnections::Registration registration_;
  PeerCounts::Slot slot_;
  beast::flat_buffer buffer_;
  ReplyQueue replies_;
  // A reply that has not gone out in the send timeout ends the connection.
  boost::asio::steady_timer send_timer_;
  VELT_Instance instance_ = 0;
  uint64_t turn_key_ = 0;
  bool admitted_ = false;
  bool accepted_ = false;  // the handshake is done
  bool ended_ = false;
  velt::WeakPtrFactory<EngineSession> weak_factory_{this};
};

}  // namespace

void StartEngineSession(const std::shared_ptr<WebServer::Core>& core,
                        ServerLoop* loop, tcp::socket socket,
                        http::request<http::string_body> request,
                        PeerCounts::Slot slot) {
  std::make_shared<EngineSession>(core, loop, std::move(socket),
                                  std::move(slot))
      ->Run(std::move(request));
}

}  // namespace net
