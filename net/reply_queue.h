// ReplyQueue: the replies of one WebSocket connection on their way out, in
// order, one write at a time, and the backpressure they put on reading.
// It knows nothing of sockets: the session asks it what to do next.
//
// Reading stops after a message while more than `max_bytes` of replies
// wait, so that a client that does not read cannot make the server hold
// its replies without bound; it resumes once they are down to half, so
// that a slow reader is not paused and resumed on every reply.
#ifndef NET_REPLY_QUEUE_H_
#define NET_REPLY_QUEUE_H_

#include <cstddef>
#include <deque>
#include <string>

namespace net {

class ReplyQueue final {
 public:
  explicit ReplyQueue(size_t max_bytes) : max_bytes_(max_bytes) {}
  ReplyQueue(const ReplyQueue&) = delete;
  ReplyQueue& operator=(const ReplyQueue&) = delete;

  // Queues `reply`. True if the caller must start writing it now: nothing
  // was being written.
  bool Push(std::string reply);
  // The reply being written; stays valid until Sent.
  const std::string& writing() const { return replies_.front(); }

  struct AfterSend {
    // Start writing writing() now.
    bool write_next = false;
    // Reading was paused and may go on.
    bool resume_reading = false;
  };
  // The reply being written has gone out.
  AfterSend Sent();

  // After a message has been handled: true if the next one may be read
  // now; false pauses reading until Sent says to resume.
  bool MayReadNext();

  size_t bytes() const { return bytes_; }
  size_t size() const { return replies_.size(); }
  bool reading_paused() const { return reading_paused_; }

 private:
  const size_t max_bytes_;
  std::deque<std::string> replies_;
  size_t bytes_ = 0;
  bool writing_ = false;
  bool reading_paused_ = false;
};

}  // namespace net

#endif  // NET_REPLY_QUEUE_H_
