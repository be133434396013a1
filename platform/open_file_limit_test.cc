/*
 * Tests RaiseOpenFileLimit against the real process limit, and DescribeOpenFileLimit's three
 * wordings. The tests lower or raise the soft limit of the whole test process, so the fixture
 * saves RLIMIT_NOFILE before each test and puts it back after.
 */
#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace platform {
namespace {

class OpenFileLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  // TearDown runs even after a failed assertion, so the next test starts from the original limits.
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }

  rlimit saved_{};
};

TEST_F(OpenFileLimitTest, RaisesTheSoftLimitToTheHardOne) {
  // With an unlimited hard limit the target would be nr_open rather than rlim_max. A hard limit of
  // 64 or less leaves no room to lower the soft limit below it.
  if (saved_.rlim_max == RLIM_INFINITY || saved_.rlim_max <= 64) {
    GTEST_SKIP() << "the hard limit leaves nothing to raise";
  }
  rlimit lowered = saved_;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  OpenFileLimit limit = RaiseOpenFileLimit();

  EXPECT_EQ(limit.error, "");
  EXPECT_EQ(limit.before, 64u);
  EXPECT_EQ(limit.now, saved_.rlim_max);
  EXPECT_EQ(limit.hard, saved_.rlim_max);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved_.rlim_max);
  EXPECT_EQ(DescribeOpenFileLimit(limit), "Open files: up to " +
                                              std::to_string(saved_.rlim_max) +
                                              " (raised from 64)");
}

TEST_F(OpenFileLimitTest, AtTheHardLimitItSaysSoAndLowersNothing) {
  if (saved_.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "unlimited";
  rlimit full = saved_;
  full.rlim_cur = full.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);

  OpenFileLimit limit = RaiseOpenFileLimit();

  EXPECT_EQ(limit.now, saved_.rlim_max);
  // Soft equal to hard means setrlimit is never called, so before stays equal to now and the text
  // takes its last wording.
  EXPECT_EQ(limit.before, limit.now);
  EXPECT_EQ(DescribeOpenFileLimit(limit), "Open files: up to " +
                                              std::to_string(saved_.rlim_max) +
                                              ", as many as the system allows");
}

TEST(DescribeOpenFileLimit, SaysWhyItCouldNotRaise) {
  OpenFileLimit limit;
  limit.before = limit.now = 1024;
  limit.hard = 4096;
  limit.error = "Operation not permitted";
  EXPECT_EQ(DescribeOpenFileLimit(limit),
            "Open files: up to 1024 (could not raise it: Operation not "
            "permitted)");
}

}  // namespace
}  // namespace platform
