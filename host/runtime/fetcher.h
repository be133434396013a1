// The seam between the runtime's URL loader and whatever fetches bytes: a
// directory beside the page, an HTTP client, or a test's script.
#ifndef HOST_RUNTIME_FETCHER_H_
#define HOST_RUNTIME_FETCHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/var.h"

namespace velt {
namespace runtime {

// Receives the events of one fetch, on the main thread, each as its own
// task, never inside Fetcher::Start. The order is: either OnOpenFailed, or
// OnResponse, then any number of OnBodyData, then OnBodyEnd or OnBodyError;
// a fetch that reads its body on demand (Fetch::reads_on_demand) delivers
// no body events after OnResponse. Nothing is delivered after the Fetch
// handle is destroyed.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  virtual void OnOpenFailed() = 0;
  // `status` is an integer var for HTTP; `total_bytes` is the announced
  // size of the body, or -1.
  virtual void OnResponse(const Var& status, int64_t total_bytes) = 0;
  virtual void OnBodyData(const char* data, size_t size) = 0;
  virtual void OnBodyEnd() = 0;
  virtual void OnBodyError() = 0;
};

// One fetch in flight. Destroying it cancels the fetch.
class Fetch {
 public:
  virtual ~Fetch() = default;

  // Whether the body, once OnResponse has come, is read through ReadBody
  // rather than delivered to the sink: a body at hand, such as a local
  // file's, then lands straight in the reader's buffer, with no copy and
  // no task between.
  virtual bool reads_on_demand() const { return false; }
  // For a fetch that reads on demand, after OnResponse: reads up to `size`
  // (> 0) bytes of the body into `buffer` now. Returns how many, 0 at its
  // end, or -1 on a read error.
  virtual int64_t ReadBody(char* /*buffer*/, size_t /*size*/) { return -1; }
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // Starts fetching the absolute `url` with GET. `sink` must outlive the
  // returned handle. Never returns null: a URL the fetcher cannot serve
  // ends in OnOpenFailed.
  virtual std::unique_ptr<Fetch> Start(const std::string& url,
                                       FetchSink* sink) = 0;
};

}  // namespace runtime
}  // namespace velt

#endif  // HOST_RUNTIME_FETCHER_H_
