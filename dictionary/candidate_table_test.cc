#include "dictionary/candidate_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "download/url_loader_util.h"

namespace {

std::string Repeat(const std::string& line, size_t bytes) {
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  return text;
}

// Whatever its lines, a table holds its text and four bytes for each data
// line of at least three bytes: never more than 1 + 4/3 times the text.
TEST(CandidateTableMemory, WorstLineShapesStayWithinTheBound) {
  struct Case {
    const char* name;
    std::string line;
    size_t entries_per_line;
  };
  const Case cases[] = {
      {"shortest data lines", "::\n", 1},
      {"data lines with CR LF", "::\r\n", 1},
      {"empty lines", "\n", 0},
      {"comment lines", "#\n", 0},
      {"colons only", ":::::::\n", 1},
      {"a real line", "가:可:옳을 가\n", 1},
  };
  constexpr size_t kBytes = 3 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Repeat(c.line, kBytes);
    const size_t size = text.size();
    const size_t lines = size / c.line.size();
    CandidateTable table(std::move(text));
    EXPECT_FALSE(table.stopped());
    EXPECT_EQ(table.size(), lines * c.entries_per_line);
    EXPECT_LE(table.memory_bytes(), size + size * 4 / 3 + 64);
  }
}

// The largest body a download keeps, all of it the shortest data lines.
TEST(CandidateTableMemory, LargestDownloadOfShortestLines) {
  std::string text =
      Repeat("::\n", static_cast<size_t>(URLLoaderUtil::kMaxBodySize) - 2);
  const size_t size = text.size();
  CandidateTable table(std::move(text));
  EXPECT_EQ(table.size(), size / 3);
  EXPECT_LE(table.memory_bytes(), size + size * 4 / 3 + 64);
  size_t first = 0;
  size_t last = 0;
  table.EqualRange("", &first, &last);
  EXPECT_EQ(last - first, size / 3);
}

TEST(CandidateTableParse, TakesTheTextOverWithoutCopying) {
  std::string text = Repeat("가:可:옳을 가\n", 1 << 16);
  const char* bytes = text.data();
  CandidateTable table(std::move(text));
  EXPECT_EQ(table.text().data(), bytes);
}

TEST(CandidateTableParse, AnUnsortedTableKeepsLineOrderOfEqualReadings) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += (i % 3 == 0 ? "b" : i % 3 == 1 ? "a" : "ab");
    text += ":" + std::to_string(i) + ":\n";
  }
  CandidateTable table(std::move(text));
  ASSERT_EQ(table.size(), 200u);
  for (size_t i = 1; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_LE(table.key(i - 1), table.key(i));
    if (table.key(i - 1) == table.key(i)) {
      EXPECT_LT(std::stoi(std::string(table.value(i - 1))),
                std::stoi(std::string(table.value(i))));
    }
  }
}

TEST(CandidateTableLookup, ReadingsWithColonsAndBytesAboveAscii) {
  CandidateTable table("a:1:\nb:2:x:y\n\xEA\xB0\x80:3:\r\n");
  struct Case {
    const char* reading;
    size_t found;
  };
  const Case cases[] = {{"a", 1}, {"a:", 0},           {":", 0},   {"b", 1},
                        {"", 0},  {"\xEA\xB0\x80", 1}, {"\xEA", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    size_t first = 0;
    size_t last = 0;
    table.EqualRange(c.reading, &first, &last);
    EXPECT_EQ(last - first, c.found);
  }
  EXPECT_EQ(table.annotation(1), "x:y");
  EXPECT_EQ(table.annotation(2), "\r");
}

}  // namespace
