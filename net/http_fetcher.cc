// Beast is confined to this file: it compiles slowly.
#include "net/http_fetcher.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "host/runtime/url.h"
#include "host/var.h"
#include "host/weak_ptr.h"
#include "net/http_url.h"
#include "net/own_clients.h"

namespace net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr size_t kPieceSize = 64 * 1024;
constexpr char kUserAgent[] = "hangul-engine";
constexpr int kServiceUnavailable = 503;

// How an attempt failed before the fetch's sink saw anything.
enum class Failure {
  kPassing,     // may pass: worth another attempt
  kDefinitive,  // will not pass
};

class Transfer;

// One request and its response on one connection. Reports to its Transfer
// until Cancel.
class Attempt final : public std::enable_shared_from_this<Attempt> {
 public:
  Attempt(asio::io_context& io, const HttpFetcherOptions& options,
          Clock::time_point deadline, Transfer* owner)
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
  void Cancel() {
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
  Transfer* owner_;
  uint16_t own_port_ = 0;
  uint64_t waits_ = 0;
  bool timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response_parser<http::buffer_body> parser_;
  char piece_[kPieceSize];
};

// One fetch: its attempts, its redirects and what its sink is told. Each
// sink event is posted as a task of its own, in order.
class Transfer final {
 public:
  Transfer(asio::io_context& io, const HttpFetcherOptions& options,
           velt::runtime::FetchSink* sink)
      : io_(io),
        options_(options),
        sink_(sink),
        start_(Clock::now()),
        deadline_(start_ + options.deadline),
        retry_delay_(options.first_retry_delay),
        retry_timer_(io),
        random_(static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(this) ^
            static_cast<uintptr_t>(start_.time_since_epoch().count()))) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void Start(const std::string& url) {
    if (!http_url::Parse(url, &origin_)) return Tell(OpenFailed());
    url_ = url;
    target_ = origin_;
    StartAttempt();
  }

  void Cancel() {
    sink_ = nullptr;
    retry_timer_.cancel();
    if (attempt_) attempt_->Cancel();
    attempt_.reset();
  }

  // From the attempt.
  void AttemptFailed(Failure failure) {
    attempt_.reset();
    if (failure == Failure::kPassing && RetryLater()) return;
    Tell(OpenFailed());
  }

  // Whether the attempt should read the body.
  bool AttemptResponded(int status, int64_t total,
                        const std::string& location) {
    if (status == kServiceUnavailable) {
      attempt_->Cancel();
      attempt_.reset();
      if (RetryLater()) return false;
      HoldResponse(status, -1);
      Tell(TakeResponse());
      Tell([](velt::runtime::FetchSink* sink) { sink->OnBodyEnd(); });
      return false;
    }
    if (IsRedirect(status) && Follow(location)) return false;
    HoldResponse(status, total);
    return true;
  }

  void AttemptData(const char* data, size_t size) {
    if (held_) Tell(TakeResponse());
    std::string piece(data, size);
    Tell([piece](velt::runtime::FetchSink* sink) {
      sink->OnBodyData(piece.data(), piece.size());
    });
  }

  void AttemptEnded() {
    attempt_.reset();
    if (held_) Tell(TakeResponse());
    Tell([](velt::runtime::FetchSink* sink) { sink->OnBodyEnd(); });
  }

  void AttemptBroke(bool timed_out) {
    attempt_.reset();
    // A body that has not begun by the read timeout is worth another try;
    // one cut short is an answer.
    if (held_ && timed_out && RetryLater()) {
      held_ = false;
      return;
    }
    if (held_) Tell(TakeResponse());
    Tell([](velt::runtime::FetchSink* sink) { sink->OnBodyError(); });
  }

 private:
  typedef std::function<void(velt::runtime::FetchSink*)> Event;

  static bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
  }

  static Event OpenFailed() {
    return [](velt::runtime::FetchSink* sink) { sink->OnOpenFailed(); };
  }

  void StartAttempt() {
    attempt_ = std::make_shared<Attempt>(io_, options_, deadline_, this);
    try {
      attempt_->Start(target_);
    } catch (const std::exception&) {
      // Asio could not make a socket or a resolver: nothing is in flight.
      attempt_->Cancel();
      attempt_.reset();
      Tell(OpenFailed());
    }
  }

  bool Follow(const std::string& location) {
    if (location.empty() || redirects_ >= options_.max_redirects) return false;
    std::string next = velt::runtime::url::Resolve(url_, location);
    http_url::Target target;
    if (!http_url::Parse(next, &target) ||
        !http_url::SameOrigin(origin_, target)) {
      return false;
    }
    ++redirects_;
    attempt_->Cancel();
    url_ = next;
    target_ = target;
    StartAttempt();
    return true;
  }

  // Schedules another attempt if the retry window allows; false if not.
  bool RetryLater() {
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    auto delay = std::chrono::duration_cast<Clock::duration>(retry_delay_ *
                                                             spread(random_));
    Clock::time_point at = Clock::now() + delay;
    if (at > start_ + options_.retry_window || at >= deadline_) return false;
    retry_delay_ *= 2;
    retry_timer_.expires_at(at);
    retry_timer_.async_wait(
        [self = weak_factory_.GetWeakPtr()](const error_code& ec) {
          if (ec || !self || self->sink_ == nullptr) return;
          self->StartAttempt();
        });
    return true;
  }

  void HoldResponse(int status, int64_t total) {
    held_ = true;
    status_ = status;
    total_ = total;
  }

  Event TakeResponse() {
    held_ = false;
    int status = status_;
    int64_t total = total_;
    return [status, total](velt::runtime::FetchSink* sink) {
      sink->OnResponse(velt::Var(static_cast<int32_t>(status)), total);
    };
  }

  void Tell(Event event) {
    asio::post(io_,
               [self = weak_factory_.GetWeakPtr(), event = std::move(event)] {
                 if (self && self->sink_ != nullptr) event(self->sink_);
               });
  }

  asio::io_context& io_;
  const HttpFetcherOptions& options_;
  velt::runtime::FetchSink* sink_;
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  std::chrono::milliseconds retry_delay_;
  asio::steady_timer retry_timer_;
  std::minstd_rand random_;
  std::string url_;
  http_url::Target origin_;
  http_url::Target target_;
  int redirects_ = 0;
  std::shared_ptr<Attempt> attempt_;
  // A response held back until its body begins, so that a retry stays
  // unseen.
  bool held_ = false;
  int status_ = 0;
  int64_t total_ = -1;
  velt::WeakPtrFactory<Transfer> weak_factory_{this};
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
  Transfer* owner = owner_;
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
    Transfer* owner = owner_;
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
    Transfer* owner = owner_;
    bool timed_out = timed_out_;
    Cancel();
    owner->AttemptBroke(timed_out);
    return;
  }
  ReadBody();
}

void Attempt::Fail(Failure failure) {
  Transfer* owner = owner_;
  Cancel();
  owner->AttemptFailed(failure);
}

class HttpFetch final : public velt::runtime::Fetch {
 public:
  explicit HttpFetch(std::shared_ptr<Transfer> transfer)
      : transfer_(std::move(transfer)) {}
  ~HttpFetch() override { transfer_->Cancel(); }

 private:
  const std::shared_ptr<Transfer> transfer_;
};

}  // namespace

std::unique_ptr<velt::runtime::Fetch> HttpFetcher::Start(
    const std::string& url, velt::runtime::FetchSink* sink) {
  auto transfer = std::make_shared<Transfer>(io_, options_, sink);
  transfer->Start(url);
  return std::make_unique<HttpFetch>(transfer);
}

}  // namespace net
