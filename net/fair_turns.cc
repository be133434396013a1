#include "net/fair_turns.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

namespace net {

FairTurns::FairTurns(boost::asio::io_context& io, Clock clock)
    : io_(io), clock_(std::move(clock)) {}

FairTurns::~FairTurns() = default;

int64_t FairTurns::SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t FairTurns::Join() {
  uint64_t key = next_key_++;
  members_[key].used = now_;
  return key;
}

void FairTurns::Leave(uint64_t key) {
  auto it = members_.find(key);
  if (it == members_.end()) return;
  if (it->second.waiting) {
    ready_.erase({it->second.used, it->second.order});
    key_of_order_.erase(it->second.order);
  }
  members_.erase(it);
}

void FairTurns::Push(uint64_t key, Job job) {
  auto it = members_.find(key);
  if (it == members_.end()) return;
  Member& member = it->second;
  if (member.waiting) {
    member.job = std::move(job);
    return;
  }
  // Time spent idle is not saved up for later.
  member.used = std::max(member.used, now_);
  member.order = next_order_++;
  member.job = std::move(job);
  member.waiting = true;
  ready_.insert({member.used, member.order});
  key_of_order_[member.order] = key;
  Schedule();
}

void FairTurns::Schedule() {
  if (scheduled_ || ready_.empty()) return;
  scheduled_ = true;
  Yield(kYields);
}

// A network event often takes a few handlers in a row (a read that
// completes, the response it writes, the next read), each posted behind
// whatever is queued. Going to the back of the queue a few times before a
// job lets such chains finish between two jobs, rather than each step
// waiting for a job of its own.
void FairTurns::Yield(int times) {
  boost::asio::post(io_, [self = weak_factory_.GetWeakPtr(), times] {
    if (!self) return;
    if (times > 0) return self->Yield(times - 1);
    self->RunOne();
  });
}

void FairTurns::RunOne() {
  scheduled_ = false;
  if (ready_.empty()) return;
  auto next = ready_.begin();
  const uint64_t order = next->second;
  now_ = next->first;
  ready_.erase(next);
  const uint64_t key = key_of_order_[order];
  key_of_order_.erase(order);
  Job job = std::move(members_[key].job);
  members_[key].waiting = false;
  velt::WeakPtr<FairTurns> self = weak_factory_.GetWeakPtr();
  const int64_t start = clock_();
  job();
  if (!self) return;
  const int64_t cost = std::max<int64_t>(clock_() - start, 1);
  auto it = members_.find(key);
  if (it != members_.end()) {
    Member& member = it->second;
    // The job may have queued the member's next one already.
    if (member.waiting) ready_.erase({member.used, member.order});
    member.used += cost;
    if (member.waiting) ready_.insert({member.used, member.order});
  }
  Schedule();
}

}  // namespace net
