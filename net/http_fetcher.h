// HttpFetcher: fetches http:// URLs with HTTP/1.1 on Boost.Asio, on the
// thread that runs the io_context (the runtime's main thread), the way a
// browser's network stack would for a page's downloads: with time limits,
// same-origin redirects and retries of failures that can pass.
#ifndef NET_HTTP_FETCHER_H_
#define NET_HTTP_FETCHER_H_

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "host/runtime/fetcher.h"

namespace net {

class OwnClients;

struct HttpFetcherOptions {
  // Connecting, and then each wait for more of the response (the status
  // line and headers, or the body's next bytes).
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds read_timeout{10000};
  // One fetch as a whole, its redirects and retries included: a server
  // that drips its answer cannot hold it longer.
  std::chrono::milliseconds deadline{60000};
  // Failures that can pass are tried again after a pause that starts at
  // `first_retry_delay` and doubles, give or take half, while the next
  // attempt would start within `retry_window` of the fetch's start.
  std::chrono::milliseconds first_retry_delay{100};
  std::chrono::milliseconds retry_window{4000};
  // Redirects followed, to the same host and port only.
  int max_redirects = 3;
  // If set, connections to loopback addresses are made from ports noted
  // here, for this process's own server. Borrowed.
  OwnClients* own_clients = nullptr;
};

// One GET per attempt, on its own connection ("Connection: close").
// Events reach the sink on the io_context's thread, each in a task of its
// own, never inside Start, and exactly as for one download:
// - OnOpenFailed: a URL that is not http://HOST[:PORT][/PATH] (or holds a
//   space or control byte), a host that does not resolve, a connection
//   that fails or ends before a whole, well-formed status line and header;
// - OnResponse(status as an integer var, Content-Length or -1), for every
//   status, then OnBodyData for each piece of the body as it arrives
//   (Content-Length, chunked, or up to the close), then OnBodyEnd, or
//   OnBodyError after the bytes received when the connection is cut, the
//   body is malformed, or its next bytes are late.
// Redirects (301, 302, 303, 307, 308) to the same origin are followed up
// to `max_redirects`; any other redirect arrives as its status.
// Retried, unseen by the sink: a refused or timed-out connection, one that
// closes before any byte of a response, status 503, and a response whose
// body has not begun by the read timeout. When the retry window is over,
// the last failure is reported as it was. Other answers (404, a body cut
// short) are reported at once.
// Destroying the returned Fetch closes the connection; nothing reaches the
// sink afterwards.
class HttpFetcher final : public velt::runtime::Fetcher {
 public:
  // `io` is borrowed and must outlive every fetch.
  explicit HttpFetcher(boost::asio::io_context& io,
                       HttpFetcherOptions options = HttpFetcherOptions())
      : io_(io), options_(options) {}
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // Call on the io_context's thread. `sink` must outlive the returned
  // handle.
  std::unique_ptr<velt::runtime::Fetch> Start(
      const std::string& url, velt::runtime::FetchSink* sink) override;

 private:
  boost::asio::io_context& io_;
  const HttpFetcherOptions options_;
};

}  // namespace net

#endif  // NET_HTTP_FETCHER_H_
