// One GET on one connection, for HttpFetcher: resolving, connecting with
// the fetch's time limits, the request, and the response's header and
// body handed to its owner as they come. Whether to retry, follow a
// redirect or tell the sink is the owner's. Internal to net/; Beast is
// confined to http_attempt.cc.
#ifndef NET_HTTP_ATTEMPT_H_
#define NET_HTTP_ATTEMPT_H_

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/http_fetcher.h"
#include "net/http_url.h"

namespace net {

class HttpAttempt {
 public:
  // How an attempt failed before its owner saw anything of a response.
  enum class Failure {
    kPassing,     // may pass: worth another attempt
    kDefinitive,  // will not pass
  };

  // Hears from the attempt, on the io_context's thread, until Cancel.
  class Owner {
   public:
    virtual void AttemptFailed(Failure failure) = 0;
    // The response's header; false cancels the attempt without its body.
    virtual bool AttemptResponded(int status, int64_t total,
                                  const std::string& location) = 0;
    virtual void AttemptData(const char* data, size_t size) = 0;
    virtual void AttemptEnded() = 0;
    // The body was cut short, malformed or timed out after some of it.
    virtual void AttemptBroke(bool timed_out) = 0;

   protected:
    ~Owner() = default;
  };

  // Starts a GET of `target`, which ends by `deadline` at the latest. The
  // attempt keeps itself alive through its operations. Null if Asio could
  // not make a socket or a resolver; nothing is in flight then.
  static std::shared_ptr<HttpAttempt> Start(
      boost::asio::io_context& io, const HttpFetcherOptions& options,
      std::chrono::steady_clock::time_point deadline, Owner* owner,
      const http_url::Target& target);

  virtual ~HttpAttempt() = default;
  // Nothing reaches the owner from now on; handlers in flight finish with
  // an error and return.
  virtual void Cancel() = 0;
};

}  // namespace net

#endif  // NET_HTTP_ATTEMPT_H_
