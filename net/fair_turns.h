// FairTurns: takes the engine's messages in turns across connections, so
// that one connection's flood or its costly requests do not starve the
// others. Each connection hands over one message at a time (its Job) and
// reads its next one only after the job has run; the connection that has
// used the least engine time goes first (start-time fair queuing: a
// connection that was idle starts level with the busiest waiting one, so
// idling earns no credit). One job runs at a time, and only after it has
// let the network events queued on the io_context go first, a few times
// over, so that the network is served between any two messages.
//
// Everything runs on the io_context's thread.
#ifndef NET_FAIR_TURNS_H_
#define NET_FAIR_TURNS_H_

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "host/weak_ptr.h"

namespace net {

class FairTurns final {
 public:
  typedef std::function<void()> Job;
  // Nanoseconds on a steady clock; tests substitute their own.
  typedef std::function<int64_t()> Clock;

  // `io` is borrowed and must outlive the jobs posted to it (they do
  // nothing once this object is gone).
  explicit FairTurns(boost::asio::io_context& io, Clock clock = SteadyNanos);
  ~FairTurns();
  FairTurns(const FairTurns&) = delete;
  FairTurns& operator=(const FairTurns&) = delete;

  // A new connection's key.
  uint64_t Join();
  // Forgets the connection and drops its waiting job, if any. A job
  // running now may call it.
  void Leave(uint64_t key);
  // Queues the connection's job; it runs later, in its turn, never inside
  // Push. At most one job per connection waits at a time: pushing another
  // replaces it.
  void Push(uint64_t key, Job job);

  size_t waiting() const { return ready_.size(); }

  static int64_t SteadyNanos();

 private:
  struct Member {
    int64_t used = 0;  // virtual time: engine time used, levelled
    uint64_t order = 0;
    Job job;
    bool waiting = false;
  };

  // Times a job goes to the back of the io_context's queue before it
  // runs.
  static constexpr int kYields = 4;

  void Schedule();
  void Yield(int times);
  void RunOne();

  boost::asio::io_context& io_;
  const Clock clock_;
  std::map<uint64_t, Member> members_;
  // (virtual time, order) of each waiting member, the next one first.
  std::set<std::pair<int64_t, uint64_t>> ready_;
  std::map<uint64_t, uint64_t> key_of_order_;
  uint64_t next_key_ = 1;
  uint64_t next_order_ = 1;
  int64_t now_ = 0;  // the virtual time of the job that ran last
  bool scheduled_ = false;
  velt::WeakPtrFactory<FairTurns> weak_factory_{this};
};

}  // namespace net

#endif  // NET_FAIR_TURNS_H_
