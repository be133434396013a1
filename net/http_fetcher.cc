/*
 * Runs a fetch of a URL for the runtime. HttpFetcher::Start makes a Transfer, which parses the URL
 * and starts an HttpAttempt, and returns an HttpFetch whose destruction cancels it. As the
 * attempt's owner, the Transfer retries passing failures, 503s and bodies that never began, using
 * jittered, doubling delays within the retry window and the deadline. It follows same-origin
 * redirects up to a cap, and holds back the status until body data comes, so a retried attempt
 * never reaches the sink. Sink calls are posted through Tell, and are dropped once Cancel has
 * cleared the sink or the Transfer is gone.
 */
#include "net/http_fetcher.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "host/runtime/url.h"
#include "host/var.h"
#include "host/weak_ptr.h"
#include "net/http_attempt.h"
#include "net/http_url.h"

namespace net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kServiceUnavailable = 503;
using Failure = HttpAttempt::Failure;

// One fetch: its attempts, its redirects and what its sink is told. Each
// sink event is posted as a task of its own, in order.
class Transfer final : public HttpAttempt::Owner {
 public:
  // The generator is seeded from the object's address mixed with its start time, so transfers
  // started together draw different jitter.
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
    // origin_ is the first target; every redirect is checked against it.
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
  void AttemptFailed(Failure failure) override {
    // Reset first: the attempt has finished, and a retry starts a new one.
    attempt_.reset();
    if (failure == Failure::kPassing && RetryLater()) return;
    Tell(OpenFailed());
  }

  // Whether the attempt should read the body.
  bool AttemptResponded(int status, int64_t total,
                        const std::string& location) override {
    // The attempt is cancelled here, so its body is never read. With no retry left, the sink gets
    // the 503 with an unknown total (-1) and an immediate end.
    if (status == kServiceUnavailable) {
      attempt_->Cancel();
      attempt_.reset();
      if (RetryLater()) return false;
      HoldResponse(status, -1);
      Tell(TakeResponse());
      Tell([](velt::runtime::FetchSink* sink) { sink->OnBodyEnd(); });
      return false;
    }
    // When Follow declines (no location, cap reached, unparsable, or another origin), the
    // redirect's own response is passed on as an answer.
    if (IsRedirect(status) && Follow(location)) return false;
    HoldResponse(status, total);
    return true;
  }

  void AttemptData(const char* data, size_t size) override {
    // The first data releases the held status ahead of it, so OnResponse always precedes
    // OnBodyData.
    if (held_) Tell(TakeResponse());
    // Copied because the attempt reads its next piece into the same buffer before the posted event
    // runs.
    std::string piece(data, size);
    Tell([piece](velt::runtime::FetchSink* sink) {
      sink->OnBodyData(piece.data(), piece.size());
    });
  }

  void AttemptEnded() override {
    attempt_.reset();
    if (held_) Tell(TakeResponse());
    Tell([](velt::runtime::FetchSink* sink) { sink->OnBodyEnd(); });
  }

  void AttemptBroke(bool timed_out) override {
    attempt_.reset();
    // A body that has not begun by the read timeout is worth another try;
    // one cut short is an answer.
    if (held_ && timed_out && RetryLater()) {
      // held_ still being true means no body byte came. Dropping the status lets the retry's
      // response take its place unseen.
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
    attempt_ = HttpAttempt::Start(io_, options_, deadline_, this, target_);
    if (attempt_ == nullptr) Tell(OpenFailed());
  }

  bool Follow(const std::string& location) {
    // A redirect with no location, or past max_redirects, is not followed.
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
    // With a base delay of 100 ms, the wait is 50 to 150 ms; the base then doubles to 200 ms for
    // the next retry.
    std::uniform_real_distribution<double> spread(0.5, 1.5);
    auto delay = std::chrono::duration_cast<Clock::duration>(retry_delay_ *
                                                             spread(random_));
    Clock::time_point at = Clock::now() + delay;
    // A retry that would start past the window or at the deadline is refused, and the caller
    // reports the failure instead.
    if (at > start_ + options_.retry_window || at >= deadline_) return false;
    retry_delay_ *= 2;
    retry_timer_.expires_at(at);
    retry_timer_.async_wait(
        [self = weak_factory_.GetWeakPtr()](const error_code& ec) {
          // Cancel makes the wait end with an error, and the weak pointer covers a Transfer
          // already destroyed.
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

  // Posted tasks run in posting order, so the sink sees events in the order they were told, each
  // after the current handler returns.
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
  std::shared_ptr<HttpAttempt> attempt_;
  // A response held back until its body begins, so that a retry stays
  // unseen.
  bool held_ = false;
  int status_ = 0;
  int64_t total_ = -1;
  velt::WeakPtrFactory<Transfer> weak_factory_{this};
};

class HttpFetch final : public velt::runtime::Fetch {
 public:
  explicit HttpFetch(std::shared_ptr<Transfer> transfer)
      : transfer_(std::move(transfer)) {}
  // Cancel stops the retry timer, the attempt and any queued events before the Transfer is
  // released.
  ~HttpFetch() override { transfer_->Cancel(); }

 private:
  const std::shared_ptr<Transfer> transfer_;
};

}  // namespace

std::unique_ptr<velt::runtime::Fetch> HttpFetcher::Start(
    const std::string& url, velt::runtime::FetchSink* sink) {
  auto transfer = std::make_shared<Transfer>(io_, options_, sink);
  // A URL that fails to parse still yields a handle; the failure reaches the sink as a posted
  // OnOpenFailed.
  transfer->Start(url);
  return std::make_unique<HttpFetch>(transfer);
}

}  // namespace net
