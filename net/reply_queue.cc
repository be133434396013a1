/*
 * Counts the bytes of all queued replies, including the one being written, and decides when to
 * write next, when to pause reading (above max_bytes) and when to resume (at or below half of it).
 */
#include "net/reply_queue.h"

#include <utility>

namespace net {

bool ReplyQueue::Push(std::string reply) {
  bytes_ += reply.size();
  replies_.push_back(std::move(reply));
  if (writing_) return false;
  writing_ = true;
  return true;
}

ReplyQueue::AfterSend ReplyQueue::Sent() {
  AfterSend next;
  if (!writing_ || replies_.empty()) return next;
  bytes_ -= replies_.front().size();
  replies_.pop_front();
  writing_ = !replies_.empty();
  next.write_next = writing_;
  if (reading_paused_ && bytes_ <= max_bytes_ / 2) {
    reading_paused_ = false;
    next.resume_reading = true;
  }
  return next;
}

bool ReplyQueue::MayReadNext() {
  reading_paused_ = bytes_ > max_bytes_;
  return !reading_paused_;
}

}  // namespace net
