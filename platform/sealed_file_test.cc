#include "platform/sealed_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The bytes read back are those written, in pieces of any size, and stay
// where they are when the file is moved.
TEST(SealedFile, KeepsWhatWasWrittenOnceSealed) {
  platform::SealedFile file;
  if (!file.Start()) GTEST_SKIP() << "no sealed in-memory files here";
  std::string expected;
  for (int k = 0; k < 1000; ++k) {
    const std::string piece(static_cast<size_t>(k % 97), 'a' + k % 26);
    ASSERT_TRUE(file.Append(piece));
    expected += piece;
  }
  EXPECT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file.bytes().empty());  // not yet sealed
  ASSERT_TRUE(file.Seal());
  EXPECT_FALSE(file.Append("more"));
  const char* data = file.bytes().data();
  platform::SealedFile moved = std::move(file);
  EXPECT_TRUE(file.bytes().empty());
  EXPECT_FALSE(file.started());
  EXPECT_EQ(moved.bytes(), expected);
  EXPECT_EQ(moved.bytes().data(), data);
}

TEST(SealedFile, EmptyFileSealsEmpty) {
  platform::SealedFile file;
  if (!file.Start()) GTEST_SKIP() << "no sealed in-memory files here";
  ASSERT_TRUE(file.Seal());
  EXPECT_TRUE(file.sealed());
  EXPECT_EQ(file.bytes(), "");
}

TEST(SealedFile, NothingToWriteToBeforeStart) {
  platform::SealedFile file;
  EXPECT_FALSE(file.Append("x"));
  EXPECT_FALSE(file.Seal());
  EXPECT_FALSE(file.started());
}

}  // namespace
