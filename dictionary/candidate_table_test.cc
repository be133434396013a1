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

// Whether a table is in order is seen from readings compared eight bytes
// at a time: the order is the bytes', whatever the machine's byte order.
TEST(CandidateTableLookup, OrderOfLongReadingsIsTheBytesOrder) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"unsorted, first bytes differ",
       "baaaaaaa:1:\nabbbbbbb:2:\ncccccccc:3:\n"},
      {"sorted, last bytes differ", "aaaaaaab:1:\naaaaaaba:2:\nbaaaaaaa:3:\n"},
      {"unsorted, last bytes differ",
       "aaaaaaba:1:\naaaaaaab:2:\nbaaaaaaa:3:\n"},
      {"bytes above ASCII",
       "\xEA\xB0\x80"
       "aaaaa:1:\n\x7F"
       "aaaaaaa:2:\nzzzzzzzz:3:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandidateTable table(c.text);
    ASSERT_EQ(table.size(), 3u);
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(i);
      if (i > 0) {
        EXPECT_LT(table.key(i - 1), table.key(i));
      }
      size_t first = 0;
      size_t last = 0;
      table.EqualRange(table.key(i), &first, &last);
      EXPECT_EQ(first, i);
      EXPECT_EQ(last, i + 1);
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

// Where the text's capacity has room, the entries go after it in the same
// block; the table reads the same either way, and no field runs past the
// text into them.
TEST(CandidateTableParse, EntriesAfterTheTextInItsOwnBlock) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"sorted", "가:可:옳을 가\n대:大:큰 대\n대:對:대할 대\n"},
      {"unsorted", "b:1:\na:2:\nab:3:\na:4:\n"},
      {"last line without a line feed", "a:1:one\nb:2:two"},
      {"comments and empty lines", "#x:y:\n\na:1:\n#\nb:2:\n"},
      {"stopped at an invalid line", "a:1:\nb\nc:3:\n"},
      {"no data line", "# only a comment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandidateTable apart{std::string(c.text)};
    std::string roomy = c.text;
    roomy.reserve(c.text.size() + 64);
    const size_t capacity = roomy.capacity();
    CandidateTable within(std::move(roomy));
    EXPECT_EQ(within.memory_bytes(), capacity);
    EXPECT_GT(apart.memory_bytes(), c.text.size());
    EXPECT_EQ(within.text(), c.text);
    EXPECT_EQ(within.stopped(), apart.stopped());
    EXPECT_EQ(within.invalid_line(), apart.invalid_line());
    ASSERT_EQ(within.size(), apart.size());
    for (size_t i = 0; i < within.size(); ++i) {
      EXPECT_EQ(within.key(i), apart.key(i));
      EXPECT_EQ(within.value(i), apart.value(i));
      EXPECT_EQ(within.annotation(i), apart.annotation(i));
    }
    size_t first = 0;
    size_t last = 0;
    within.EqualRange("a", &first, &last);
    size_t apart_first = 0;
    size_t apart_last = 0;
    apart.EqualRange("a", &apart_first, &apart_last);
    EXPECT_EQ(first, apart_first);
    EXPECT_EQ(last, apart_last);
  }
}

}  // namespace

namespace {

// A text read piece by piece as it passes gives the table that a parse of
// the whole text gives, wherever the pieces break it (inside a reading,
// a comment's "#", a line feed or an invalid line), its entries in the
// heap or in a file of their own, a batch of them at a time.
TEST(CandidateTableLines, PiecesGiveTheTableOfTheWholeText) {
  const std::string long_reading(5000, 'k');
  std::string many;  // more entries than a batch, out of order at the end
  for (int i = 0; i < 10000; ++i) many += std::to_string(100000 + i) + ":x:\n";
  std::string many_unsorted = many + "0:y:\n";
  const std::string texts[] = {
      "# comment\n가:可:옳을 가\n\n가격:價格:\n각:各:\n#:x:\n나:那:",
      "다:多:\n가:可:\n가:家:집 가\n나:那:\n",  // unsorted
      "가나:1:\n가다:2:\n가가:3:\n가:4:\n",     // unsorted near the end
      "abcdef:1:\nabcde:2:\n",                  // a reading's last byte decides
      "가:可:\r\n나:那:\r\n잘못된 줄\n다:多:\n",  // stops
      "b" + long_reading + ":1:\na" + long_reading + ":2:\nc:3:\n",
      "a" + long_reading + ":1:\na" + long_reading + "b:2:\n",
      "::\n::\n:\n",
      "",
      "\n\n#\n",
      many,
      many_unsorted,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const CandidateTable whole{std::string(text)};
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7},
                         size_t{64}, size_t{4097}, text.size() + 1}) {
      // Pieces of a few bytes only where the text is short.
      if (piece < 64 && text.size() > 20000) continue;
      for (const bool entries_to_file : {false, true}) {
        SCOPED_TRACE(piece);
        SCOPED_TRACE(entries_to_file ? "entries to a file" : "entries in heap");
        platform::SealedFile file;
        if (!file.Start()) GTEST_SKIP() << "no sealed in-memory files here";
        CandidateTable::Lines lines;
        if (entries_to_file) {
          ASSERT_TRUE(lines.EntriesToFile());
        }
        for (size_t at = 0; at < text.size(); at += piece) {
          const std::string_view bytes =
              std::string_view(text).substr(at, piece);
          ASSERT_TRUE(file.Append(bytes));
          lines.Read(bytes);
        }
        lines.Finish();
        ASSERT_TRUE(file.Seal());
        const CandidateTable read(std::move(file), std::move(lines));
        EXPECT_EQ(read.text(), text);
        EXPECT_EQ(read.stopped(), whole.stopped());
        EXPECT_EQ(read.invalid_line(), whole.invalid_line());
        ASSERT_EQ(read.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
          EXPECT_EQ(read.key(i), whole.key(i)) << i;
          EXPECT_EQ(read.value(i), whole.value(i)) << i;
          EXPECT_EQ(read.annotation(i), whole.annotation(i)) << i;
        }
      }
    }
  }
}

}  // namespace
