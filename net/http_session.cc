/*
 * Serves one accepted TCP connection as HTTP/1.1: it reads a request with Beast under size and
 * time limits, checks its Host, and answers with a file from the configured roots, a JSON status,
 * a text error, or by handing the socket to an engine WebSocket session. On a kept-alive
 * connection the cycle repeats, Read, OnRead, Handle, Send, Read; a response that needs the
 * connection closed ends in Linger, which drains and drops the peer's input before closing. Each
 * async handler captures shared_from_this, so the session lives while an operation is pending. Its
 * place in the loop's live and waiting lists and in the core's http_connections count is given up
 * through Leave.
 */
#include "net/http_session.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/engine_session.h"
#include "net/origin_check.h"
#include "net/static_files.h"

namespace net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Core = WebServer::Core;
using Request = http::request<http::string_body>;

constexpr char kServerName[] = "hangul-engine";
constexpr char kEnginePath[] = "/engine";
constexpr char kStatusPath[] = "/status";
// A larger request body is refused with 413.
constexpr size_t kMaxRequestBody = 8 * 1024;
// Linger drains for at most 1 s, 16 KiB per read and 256 KiB in all, before closing.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerPiece = 16 * 1024;
constexpr size_t kMaxLingerBytes = 256 * 1024;
// "\r\n" after the request line, and after each header field.
constexpr size_t kLineEnd = 2;

// Bridges Beast's string view to the standard one, without copying.
std::string_view View(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

// "/status?x=1" and "/status#a" both give "/status"; a target with neither character is returned
// whole.
std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

// The length of the request line as sent, e.g. "GET / HTTP/1.1".
size_t RequestLineBytes(const Request& request) {
  return request.method_string().size() + 1 + request.target().size() + 1 +
         std::string_view("HTTP/1.1").size();
}

// Each field counts as name, ": ", value and CRLF: "Host: a" is 4 + 2 + 1 + 2 = 9 bytes.
size_t HeaderFieldBytes(const Request& request) {
  size_t bytes = 0;
  for (const auto& field : request) {
    bytes += field.name_string().size() + 2 + field.value().size() + kLineEnd;
  }
  return bytes;
}

// Owned only through shared_ptr, since every async handler captures shared_from_this.
class HttpSession final : public ServerConnection,
                          public std::enable_shared_from_this<HttpSession> {
 public:
  // `own` marks the server's own client, which the caller left out of http_connections; counted_
  // then starts false, so Leave never decrements for it.
  HttpSession(std::shared_ptr<Core> core, ServerLoop* loop, tcp::socket socket,
              bool own, PeerCounts::Slot slot)
      : core_(std::move(core)),
        loop_(loop),
        stream_(std::move(socket)),
        registration_(loop_->live.Add(this)),
        slot_(std::move(slot)),
        rank_(loop_->waiting.NextRank()),
        counted_(!own) {}
  // Leave runs at most once in effect: the handles are reset and counted_ is cleared, so a later
  // call changes nothing.
  ~HttpSession() { Leave(); }
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  void Read() {
    const WebServerOptions& options = core_->options;
    // A Beast parser reads a single message, so each request gets a new one; buffer_ persists, so
    // bytes already received for the next request carry over.
    parser_.emplace();
    // A single limit on the whole header: the request line, the fields, the CRLF that ends the
    // line and the empty line that ends the header. Handle checks the line and the fields apart
    // afterwards.
    parser_->header_limit(static_cast<uint32_t>(options.max_request_line_bytes +
                                                options.max_header_bytes +
                                                2 * kLineEnd));
    parser_->body_limit(kMaxRequestBody);
    // One timer for the whole header, so a peer cannot hold the connection by sending it a byte at
    // a time.
    stream_.expires_after(options.header_timeout);
    // The server's own client is never closed to make room.
    if (counted_) waiting_ = loop_->waiting.Add(this, rank_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  // Closing the stream makes any pending read or write complete with an error, and its handler
  // calls Abort again, which then finds nothing left to undo.
  void Abort() override {
    Leave();
    slot_.Reset();
    stream_.close();
  }

  // While a response is being written, closing waits for the write to finish; Send's handler
  // checks going_away_.
  void GoAway() override {
    if (answering_) {
      going_away_ = true;
    } else {
      Abort();
    }
  }

 private:
  // Leaves the server's records: the connection is closed or is no longer
  // this session's.
  void Leave() {
    registration_.Reset();
    waiting_.Reset();
    if (counted_) --core_->http_connections;
    counted_ = false;
  }

  void OnRead(beast::error_code ec) {
    // Busy from here on: a connection serving a request must not be chosen to make room.
    waiting_.Reset();
    if (!ec) {
      answering_ = true;
      return Handle(parser_->release());
    }
    // Errors outside Beast's HTTP category (socket errors, the timer expiring, cancellation) and a
    // peer that leaves mid-request are answered with nothing: there is no one to read an answer.
    if (ec.category() !=
            http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream ||
        ec == http::error::partial_message) {
      // The peer left, timed out, or the server is stopping.
      return Abort();
    }
    if (ec == http::error::header_limit) {
      return SendError(RequestLineTooLong()
                           ? http::status::uri_too_long
                           : http::status::request_header_fields_too_large);
    }
    if (ec == http::error::body_limit) {
      return SendError(http::status::payload_too_large);
    }
    SendError(http::status::bad_request);
  }

  // Whether the request line, rather than a header field, is what made
  // the header too long. Once the parser has the line, it is in the
  // request; before, it is all that the buffer holds.
  bool RequestLineTooLong() const {
    const Request& request = parser_->get();
    if (!request.method_string().empty()) {
      return RequestLineBytes(request) > core_->options.max_request_line_bytes;
    }
    // Before the line is parsed, the buffer holds only part of it; with no CRLF yet, find gives
    // npos and the whole buffer counts as the line.
    std::string_view held(static_cast<const char*>(buffer_.data().data()),
                          buffer_.size());
    return held.substr(0, held.find("\r\n")).size() >
           core_->options.max_request_line_bytes;
  }

  // A whole request: its limits and Host checked, then served.
  void Handle(Request request) {
    const Core& core = *core_;
    // The parser checked only the sum of both limits, so a request within it can still exceed
    // either one on its own.
    if (RequestLineBytes(request) > core.options.max_request_line_bytes) {
      return SendError(http::status::uri_too_long);
    }
    if (HeaderFieldBytes(request) > core.options.max_header_bytes) {
      return SendError(http::status::request_header_fields_too_large);
    }
    // Every Host field is collected, so CheckHost can judge a duplicate or a missing one as well.
    std::vector<std::string_view> hosts;
    auto range = request.equal_range(http::field::host);
    for (auto field = range.first; field != range.second; ++field) {
      hosts.push_back(View(field->value()));
    }
    switch (origin_check::CheckHost(hosts, request.version(), core.hosts,
                                    core.port)) {
      case origin_check::HostVerdict::kOwn:
        break;
      case origin_check::HostVerdict::kMalformed:
        return SendError(http::status::bad_request);
      case origin_check::HostVerdict::kForeign:
        // true closes the connection after the response.
        return SendText(
            request, http::status::forbidden,
            "Forbidden: this server does not answer to that host.\n", true);
    }
    // Upgrades are judged before the method check, so a WebSocket handshake never gets a 405.
    if (websocket::is_upgrade(request)) return Upgrade(std::move(request));
    if (request.method() != http::verb::get &&
        request.method() != http::verb::head) {
      return SendText(request, http::status::method_not_allowed,
                      "Only GET and HEAD are served.\n");
    }
    // The query and fragment are ignored, so "/status?x" is served as /status too.
    if (PathOf(View(request.target())) == kStatusPath) {
      return ServeStatus(std::move(request));
    }
    ServeFile(request);
  }

  void ServeStatus(Request request) {
    // CollectStatus answers through a callback; the request sits in a shared_ptr so the callback
    // can carry it, and self keeps the session alive until then. answering_ stays true meanwhile,
    // so GoAway waits for the answer.
    CollectStatus(core_, loop_,
                  [self = shared_from_this(),
                   request = std::make_shared<Request>(std::move(request))](
                      std::string status) {
                    self->SendBody(*request, http::status::ok,
                                   "application/json; charset=utf-8",
                                   std::move(status));
                  });
  }

  void ServeFile(const Request& request) {
    std::string relative = static_files::TargetToPath(View(request.target()));
    // An empty name means that no root has the file.
    std::string file = static_files::FindFile(core_->options.roots, relative);
    http::file_body::value_type body;
    beast::error_code open_error;
    if (!file.empty())
      body.open(file.c_str(), beast::file_mode::scan, open_error);
    if (file.empty() || open_error) {
      return SendText(request, http::status::not_found, "Not found.\n");
    }
    std::string type = static_files::ContentType(file);
    // HEAD gets the headers that GET would, Content-Length being the file's size, and no body.
    if (request.method() == http::verb::head) {
      http::response<http::empty_body> response(http::status::ok,
                                                request.version());
      Decorate(response, request.keep_alive(), type);
      ShareAcrossOrigins(response, request, relative);
      response.content_length(body.size());
      return Send(std::move(response));
    }
    http::response<http::file_body> response(
        std::piecewise_construct, std::make_tuple(std::move(body)),
        std::make_tuple(http::status::ok, request.version()));
    Decorate(response, request.keep_alive(), type);
    ShareAcrossOrigins(response, request, relative);
    // Sets Content-Length from the opened file's size.
    response.prepare_payload();
    Send(std::move(response));
  }

  void Upgrade(Request request) {
    Core& core = *core_;
    if (PathOf(View(request.target())) != kEnginePath) {
      return SendText(request, http::status::not_found,
                      "The engine's WebSocket is at /engine.\n");
    }
    // A request with no Origin is let through; one that has an Origin must name this server's own
    // origin or a listed one.
    std::string_view origin = View(request[http::field::origin]);
    if (!origin.empty() &&
        !origin_check::OriginAllowed(origin, core.hosts, core.port) &&
        !origin_check::OriginListed(origin, core.options.allowed_origins)) {
      return SendText(request, http::status::forbidden,
                      "Forbidden: WebSocket connections are accepted from "
                      "this server's own pages and the origins it was told "
                      "to allow only.\n",
                      true);
    }
    // From here on the socket is the engine session's: this session leaves the records and stops
    // its timer before handing on the socket and the peer slot. It is destroyed when the last
    // handler reference goes, and its destructor then finds nothing left to undo.
    Leave();
    stream_.expires_never();
    StartEngineSession(core_, loop_, stream_.release_socket(),
                       std::move(request), std::move(slot_));
  }

  // The library's files name an admitted Origin back; the answer depends
  // on the Origin, so caches are told.
  template <class Body>
  void ShareAcrossOrigins(http::response<Body>& response,
                          const Request& request, const std::string& relative) {
    const std::vector<std::string>& allowed = core_->options.allowed_origins;
    // Vary is set even when this request's Origin is not listed, because a listed one would be
    // answered differently.
    if (allowed.empty() || !static_files::IsLibraryFile(relative)) return;
    response.set(http::field::vary, "Origin");
    beast::string_view origin = request[http::field::origin];
    if (origin_check::OriginListed(View(origin), allowed)) {
      // Names the request's own Origin back, never a wildcard.
      response.set(http::field::access_control_allow_origin, origin);
    }
  }

  template <class Body>
  static void Decorate(http::response<Body>& response, bool keep_alive,
                       const std::string& type) {
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(keep_alive);
  }

  void SendBody(const Request& request, http::status status,
                const std::string& type, std::string body, bool close = false) {
    http::response<http::string_body> response(status, request.version());
    // close forces "Connection: close", whatever the request asked for.
    Decorate(response, request.keep_alive() && !close, type);
    if (status == http::status::method_not_allowed) {
      response.set(http::field::allow, "GET, HEAD");
    }
    // HEAD declares the length of the body it leaves out.
    if (request.method() == http::verb::head) {
      response.content_length(body.size());
    } else {
      response.body() = std::move(body);
      response.prepare_payload();
    }
    Send(std::move(response));
  }

  void SendText(const Request& request, http::status status, std::string text,
                bool close = false) {
    SendBody(request, status, "text/plain; charset=utf-8", std::move(text),
             close);
  }

  // A request the server will not read further: its status and reason,
  // then the connection is closed.
  void SendError(http::status status) {
    // 11 is HTTP/1.1: the request may never have been parsed, so its version is unknown.
    // keep_alive false makes need_eof true, so Send closes through Linger; the body is the reason
    // phrase, e.g. "Bad Request.\n".
    http::response<http::string_body> response(status, 11);
    Decorate(response, false, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(status)) + ".\n";
    response.prepare_payload();
    Send(std::move(response));
  }

  template <class Body>
  void Send(http::response<Body>&& response) {
    // Shared so that the message outlives the async write, and need_eof is read before it is moved
    // into the handler.
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    bool close = message->need_eof();
    answering_ = true;
    stream_.expires_after(core_->options.send_timeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, close](
                          beast::error_code ec, size_t) {
                        self->answering_ = false;
                        // A new rank at each response sent, as WaitingConnections expects.
                        self->rank_ = self->loop_->waiting.NextRank();
                        if (ec || self->going_away_) return self->Abort();
                        if (close) return self->Linger();
                        self->Read();
                      });
  }

  // Closes after a last response. The rest of the request is read and
  // dropped for a moment first: closing with unread bytes would reset the
  // connection, and the peer could lose the response.
  void Linger() {
    beast::error_code ignored;
    // Sends FIN so the peer sees the response end, while this side keeps reading.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    // Done with: the first to make room for a newcomer.
    if (counted_) waiting_ = loop_->waiting.Add(this, 0);
    Discard();
  }

  void Discard() {
    // Drops what the previous read brought; the bytes are only counted, never kept.
    buffer_.consume(buffer_.size());
    stream_.async_read_some(
        buffer_.prepare(kLingerPiece),
        [self = shared_from_this()](beast::error_code ec, size_t count) {
          self->buffer_.commit(count);
          self->lingered_ += count;
          // Ends on any error, the 1 s timer and the peer's own close included, or once more than
          // 256 KiB have been drained.
          if (ec || self->lingered_ > kMaxLingerBytes) return self->Abort();
          self->Discard();
        });
  }

  const std::shared_ptr<Core> core_;
  ServerLoop* const loop_;
  beast::tcp_stream stream_;
  // Entries in the loop's records, each given up by Reset, as Leave does.
  LiveConnections::Registration registration_;
  WaitingConnections::Entry waiting_;
  PeerCounts::Slot slot_;
  // When it was accepted, or last sent a response: see WaitingConnections.
  uint64_t rank_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Bytes read and dropped while lingering.
  size_t lingered_ = 0;
  // Whether this connection is in the core's http_connections count.
  bool counted_;
  // Between a request read and its response sent.
  bool answering_ = false;
  // The server is stopping: close once the response is out.
  bool going_away_ = false;
};

}  // namespace

void StartHttpSession(const std::shared_ptr<Core>& core, ServerLoop* loop,
                      tcp::socket socket, bool own, PeerCounts::Slot slot) {
  // The caller already counted a connection that is not the server's own, so the count is undone
  // here; the socket is destroyed, and closed, as this function returns.
  if (loop->stopped) {  // the socket closes here
    if (!own) --core->http_connections;
    return;
  }
  // No pointer is kept here: the handler that Read starts holds the only reference to the session.
  std::make_shared<HttpSession>(core, loop, std::move(socket), own,
                                std::move(slot))
      ->Read();
}

}  // namespace net
