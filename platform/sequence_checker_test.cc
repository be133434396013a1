/*
 * Checks that a SequenceChecker binds to the first thread that asks and refuses others. After
 * Detach it binds to the next caller instead.
 */
#include "platform/sequence_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool CheckOnOtherThread(const platform::SequenceChecker& checker) {
  bool valid = false;
  std::thread([&] { valid = checker.CalledOnValidSequence(); }).join();
  return valid;
}

TEST(SequenceChecker, BindsToTheFirstThreadUntilDetached) {
  platform::SequenceChecker checker;
#ifdef NDEBUG
  EXPECT_TRUE(CheckOnOtherThread(checker));
  GTEST_SKIP() << "assertions are off: the checker is empty";
#else
  EXPECT_TRUE(checker.CalledOnValidSequence());
  EXPECT_TRUE(checker.CalledOnValidSequence());
  EXPECT_FALSE(CheckOnOtherThread(checker));
  checker.Detach();
  EXPECT_TRUE(CheckOnOtherThread(checker));
  // The helper thread took ownership after Detach, so this thread is now refused.
  EXPECT_FALSE(checker.CalledOnValidSequence());
#endif
}

}  // namespace
