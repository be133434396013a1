/*
 * Checks that ExecutablePath gives an absolute path, ending in this test binary's name, to a
 * regular file its owner may execute; an empty answer skips the test.
 */
#include "platform/executable_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = platform::ExecutablePath();
  if (path.empty()) GTEST_SKIP() << "the system does not say";
  ASSERT_EQ(path[0], '/');
  // The part after the last slash must equal the test binary's name exactly, so renaming that
  // binary fails this check.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_test");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

}  // namespace
