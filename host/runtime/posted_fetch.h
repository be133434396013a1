// PostedFetch: the handle of a fetch whose events are tasks of the main
// loop, queued up front or as the bytes come. Destroying the handle drops
// every event not yet run, which is the cancellation the Fetch contract
// promises.
#ifndef HOST_RUNTIME_POSTED_FETCH_H_
#define HOST_RUNTIME_POSTED_FETCH_H_

#include <functional>
#include <utility>

#include "host/runtime/fetcher.h"
#include "host/runtime/task_runner.h"
#include "host/weak_ptr.h"

namespace velt {
namespace runtime {

class PostedFetch final : public Fetch {
 public:
  // `runner` is borrowed and must outlive the tasks posted to it.
  explicit PostedFetch(TaskRunner* runner) : runner_(runner) {}
  PostedFetch(const PostedFetch&) = delete;
  PostedFetch& operator=(const PostedFetch&) = delete;

  // Queues `event`, which runs only if this handle still lives by then.
  void Post(std::function<void()> event) {
    runner_->PostTask([fetch = GetWeakPtr(), event = std::move(event)] {
      if (fetch) event();
    });
  }

  // For an event that must ask again after calling into the sink, which
  // may have destroyed the handle.
  WeakPtr<PostedFetch> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

 private:
  TaskRunner* const runner_;
  WeakPtrFactory<PostedFetch> weak_factory_{this};
};

}  // namespace runtime
}  // namespace velt

#endif  // HOST_RUNTIME_POSTED_FETCH_H_
