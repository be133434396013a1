#include "net/reply_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net {
namespace {

// A session's moves, replayed on a queue with a cap of 10 bytes, and what
// the queue told it to do after each.
TEST(ReplyQueueTest, WritesInOrderOneAtATimeAndPausesASlowReader) {
  enum Move { kPush, kSent, kHandled };
  struct Step {
    Move move;
    std::string reply;  // for kPush
    // What the queue says: write now (kPush, kSent), resume reading
    // (kSent), may read next (kHandled).
    bool write = false;
    bool read = false;
    std::string writing;  // the reply at the head afterwards, if any
  };
  const std::vector<Step> steps = {
      {kPush, "aaaa", true, false, "aaaa"},   // idle: write at once
      {kPush, "bbbb", false, false, "aaaa"},  // one write at a time
      {kHandled, "", false, true, "aaaa"},    // 8 bytes wait: keep reading
      {kPush, "cccc", false, false, "aaaa"},
      {kHandled, "", false, false, "aaaa"},  // 12 > 10: pause reading
      {kSent, "", true, false, "bbbb"},      // 8 > 5: still paused
      {kSent, "", true, true, "cccc"},       // 4 <= 5: resume
      {kHandled, "", false, true, "cccc"},
      {kSent, "", false, false, ""},     // nothing left to write
      {kSent, "", false, false, ""},     // a stray completion: no-op
      {kPush, "dd", true, false, "dd"},  // idle again: write at once
  };
  ReplyQueue queue(10);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.move) {
      case kPush:
        EXPECT_EQ(queue.Push(step.reply), step.write);
        break;
      case kSent: {
        ReplyQueue::AfterSend next = queue.Sent();
        EXPECT_EQ(next.write_next, step.write);
        EXPECT_EQ(next.resume_reading, step.read);
        break;
      }
      case kHandled:
        EXPECT_EQ(queue.MayReadNext(), step.read);
        break;
    }
    if (step.writing.empty()) {
      EXPECT_EQ(queue.size(), 0u);
    } else {
      EXPECT_EQ(queue.writing(), step.writing);
    }
  }
  EXPECT_EQ(queue.bytes(), 2u);
}

}  // namespace
}  // namespace net
