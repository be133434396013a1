// Beast is confined to this file and http_fetcher.cc: it compiles slowly.
#include "net/http_attempt.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <limits>
#include <utility>

#include "net/own_clients.h"

namespace net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Failure = HttpAttempt::Failure;
using Owner = HttpAttempt::Owner;

constexpr size_t kPieceSize = 64 * 1024;
constexpr char kUserAgent[] = "hangul-engine";

// One request and its response on one connection. Reports to its owner
// until Cancel.
class Attempt final : public HttpAttempt,
                      public std::enable_shared_from_this<Attempt> {
 public:
  Attempt(asio::io_context& io, const HttpFetcherOptions& options,
          Clock::time_point deadline, Owner* owner)
      : options_(options),
        deadline_(deadline),
        resolver_(io),
        socket_(io),
        timer_(io),
        owner_(owner) {
    // The downloader enforces its own limit on the body. (Boost 1.74
    // compares a Content-Length with boost::none as greater, so "no limit"
    // is spelt as the largest one.)
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  void Start(const http_url::Target& target);

  // Nothing reaches the owner from now on; handlers in flight finish with
  // an error and return.
  void Cancel() override {
    owner_ = nullptr;
    Close();
  }

 private:
  void Connect(const tcp::endpoint& endpoint);
  void OnResolve(const error_code& ec,
                 const tcp::resolver::results_type& found);
  void OnConnect(const error_code& ec);
  void OnWrite(const error_code& ec);
  void OnHeader(const error_code& ec);
  void ReadBody();
  void OnBody(error_code ec);
  void Fail(Failure failure);

  // Runs the timer for the next wait: `limit`, or less if the fetch's
  // deadline is nearer.
  void Expect(std::chrono::milliseconds limit) {
    const Clock::time_point at = std::min(Clock::now() + limit, deadline_);
    timer_.expires_at(at);
    // A wait that expired just as it was replaced still runs its handler:
    // only the latest one counts.
    const uint64_t wait = ++waits_;
    timer_.async_wait(
        [self = shared_from_this(), wait, limit, at](const error_code& ec) {
          if (ec || self->owner_ == nullptr || wait != self->waits_) return;
          // Bytes that came while this thread was busy elsewhere are not
          // silence: only the deadline is final.
          error_code unknown;
          if (at < self->deadline_ && self->socket_.is_open() &&
              self->socket_.available(unknown) > 0) {
            return self->Expect(limit);
          }
          self->timed_out_ = true;
          self->Close();
        });
  }

  void Close() {
    error_code ignored;
    resolver_.cancel();
    timer_.cancel();
    socket_.close(ignored);
    if (own_port_ != 0) options_.own_clients->Remove(own_port_);
    own_port_ = 0;
  }

  const HttpFetcherOptions& options_;
  const Clock::time_point deadline_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Owner* owner_;
  uint16_t own_port_ = 0;
  uint64_t waits_ = 0;
  bool timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response_parser<http::buffer_body> parser_;
  char piece_[kPieceSize];
};

void Attempt::Start(const http_url::Target& target) {
  request_.version(11);
  request_.method(http::verb::get);
  request_.target(target.target);
  request_.set(http::field::host, target.host_header);
  request_.set(http::field::user_agent, kUserAgent);
  request_.set(http::field::connection, "close");
  Expect(options_.connect_timeout);
  // A numeric host needs no resolver: Asio resolves names on a thread of
  // its own, and the pages this host serves are on loopback addresses.
  error_code not_numeric;
  asio::ip::address address = asio::ip::make_address(target.host, not_numeric);
  if (!not_numeric) return Connect(tcp::endpoint(address, target.port));
  resolver_.async_resolve(
      target.host, std::to_string(target.port),
      [self = shared_from_this()](const error_code& ec,
                                  const tcp::resolver::results_type& found) {
        self->OnResolve(ec, found);
      });
}

void Attempt::Connect(const tcp::endpoint& endpoint) {
  if (options_.own_clients != nullptr && endpoint.address().is_loopback()) {
    // Bound before connecting, so that the server knows the port by the
    // time it accepts.
    socket_.open(endpoint.protocol());
    socket_.bind(tcp::endpoint(endpoint.address(), 0));
    own_port_ = socket_.local_endpoint().port();
    options_.own_clients->Add(own_port_);
  }
  socket_.async_connect(endpoint,
                        [self = shared_from_this()](const error_code& ec) {
                          self->OnConnect(ec);
                        });
}

void Attempt::OnResolve(const error_code& ec,
                        const tcp::resolver::results_type& found) {
  if (owner_ == nullptr) return;
  if (ec) return Fail(timed_out_ ? Failure::kPassing : Failure::kDefinitive);
  asio::async_connect(
      socket_, found,
      [self = shared_from_this()](const error_code& ec, const tcp::endpoint&) {
        self->OnConnect(ec);
      });
}

void Attempt::OnConnect(const error_code& ec) {
  if (owner_ == nullptr) return;
  if (ec) {
    bool passing = timed_out_ || ec == asio::error::connection_refused ||
                   ec == asio::error::connection_reset;
    return Fail(passing ? Failure::kPassing : Failure::kDefinitive);
  }
  Expect(options_.read_timeout);
  http::async_write(socket_, request_,
                    [self = shared_from_this()](const error_code& ec, size_t) {
                      self->OnWrite(ec);
                    });
}

void Attempt::OnWrite(const error_code& ec) {
  if (owner_ == nullptr) return;
  if (ec) {
    // A server that closes at once, as one over its limit does.
    return Fail(Failure::kPassing);
  }
  http::async_read_header(
      socket_, buffer_, parser_,
      [self = shared_from_this()](const error_code& ec, size_t) {
        self->OnHeader(ec);
      });
}

void Attempt::OnHeader(const error_code& ec) {
  if (owner_ == nullptr) return;
  if (ec) {
    // Closed before a byte of a response, or silent: may pass. A garbled
    // or truncated response will not.
    bool passing = timed_out_ || ec == http::error::end_of_stream ||
                   (ec == asio::error::connection_reset && buffer_.size() == 0);
    return Fail(passing ? Failure::kPassing : Failure::kDefinitive);
  }
  const boost::optional<uint64_t> length = parser_.content_length();
  const auto& header = parser_.get();
  auto location = header.find(http::field::location);
  std::string where =
      location == header.end()
          ? std::string()
          : std::string(location->value().data(), location->value().size());
  Owner* owner = owner_;
  if (!owner->AttemptResponded(header.result_int(),
                               length ? static_cast<int64_t>(*length) : -1,
                               where)) {
    return;
  }
  ReadBody();
}

// Each read hands over what one receive brought, as soon as it is in.
void Attempt::ReadBody() {
  if (parser_.is_done()) {
    Owner* owner = owner_;
    Cancel();
    owner->AttemptEnded();
    return;
  }
  Expect(options_.read_timeout);
  parser_.get().body().data = piece_;
  parser_.get().body().size = kPieceSize;
  http::async_read_some(
      socket_, buffer_, parser_,
      [self = shared_from_this()](const error_code& ec, size_t) {
        self->OnBody(ec);
      });
}

void Attempt::OnBody(error_code ec) {
  if (owner_ == nullptr) return;
  if (ec == http::error::need_buffer) ec = {};  // the piece is full
  const size_t count = kPieceSize - parser_.get().body().size;
  if (count > 0) owner_->AttemptData(piece_, count);
  if (ec) {
    // A cut connection (partial_message), a malformed body, or a timeout:
    // the bytes before it have been delivered.
    Owner* owner = owner_;
    bool timed_out = timed_out_;
    Cancel();
    owner->AttemptBroke(timed_out);
    return;
  }
  ReadBody();
}

void Attempt::Fail(Failure failure) {
  Owner* owner = owner_;
  Cancel();
  owner->AttemptFailed(failure);
}

}  // namespace

std::shared_ptr<HttpAttempt> HttpAttempt::Start(
    asio::io_context& io, const HttpFetcherOptions& options,
    Clock::time_point deadline, Owner* owner, const http_url::Target& target) {
  auto attempt = std::make_shared<Attempt>(io, options, deadline, owner);
  try {
    attempt->Start(target);
  } catch (const std::exception&) {
    attempt->Cancel();
    return nullptr;
  }
  return attempt;
}

}  // namespace net
