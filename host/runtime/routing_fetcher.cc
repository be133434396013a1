#include "host/runtime/routing_fetcher.h"

#include "host/runtime/posted_fetch.h"
#include "host/runtime/url.h"

namespace velt {
namespace runtime {

void RoutingFetcher::Route(const std::string& scheme, Fetcher* fetcher) {
  routes_[scheme] = fetcher;
}

std::unique_ptr<Fetch> RoutingFetcher::Start(const std::string& url,
                                             FetchSink* sink) {
  auto route = routes_.find(url::Scheme(url));
  if (route == routes_.end()) {
    // A fetch that only fails; destroying it silences the failure.
    auto failed = std::make_unique<PostedFetch>(runner_);
    failed->Post([sink] { sink->OnOpenFailed(); });
    return failed;
  }
  return route->second->Start(url, sink);
}

}  // namespace runtime
}  // namespace velt
