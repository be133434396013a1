/*
 * Tests HanjaLookup through its public calls only: the parse rules of LoadFromMemory with the
 * diagnostics it writes to standard error, the order in which the entries of several tables come,
 * Match's byte-for-byte readings, and the release of a lookup that has no download. Entries and
 * Values flatten a lookup into strings, so each case compares plain vectors. Every lookup is made
 * with a null owner, so LoadFromURL is never called, and with a TableCache of its own.
 */
#include "dictionary/hanja_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary/table_cache.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The dictionary as "key|value|annotation" strings in the order lookups
// give them: by reading, then table by table, then in table order.
std::vector<std::string> Entries(const HanjaLookup& lookup) {
  // Each entry is paired with its reading, so the sort below orders by reading alone. Tables are
  // walked in load order and each table in its own order, which is the order that equal readings
  // must keep.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const HanjaLookup::Table& table : lookup.tables()) {
    for (size_t i = 0; i < table->size(); ++i) {
      keyed.emplace_back(std::string(table->key(i)),
                         std::string(table->key(i)) + "|" +
                             std::string(table->value(i)) + "|" +
                             std::string(table->annotation(i)));
    }
  }
  // The sort is stable, so equal readings stay table by table and in table order. For example, the
  // tables "가:A:\n나:B:\n" then "가:C:\n다:D:\n" collect 가A, 나B, 가C, 다D and sort to 가A, 가C, 나B, 다D.
  // std::string's < compares bytes as unsigned char, which is the order the cases expect.
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> entries;
  for (const auto& entry : keyed) entries.push_back(entry.second);
  return entries;
}

// The candidates of a lookup of `reading`, in order.
std::vector<std::string> Values(const HanjaLookup& lookup,
                                std::string_view reading) {
  std::vector<std::string> values;
  for (const HanjaLookup::Range& range : lookup.Match(reading)) {
    // A range is half open, so first == last adds nothing.
    for (size_t i = range.first; i != range.last; ++i) {
      values.emplace_back(range.table->value(i));
    }
  }
  return values;
}

// Readings of many entries, in an order that is not sorted, each with its
// place in the text as the candidate.
std::string UnsortedTable(int lines) {
  const char* readings[] = {"나", "가", "다", "가"};
  std::string table;
  // The four readings repeat every four lines, so 가 falls on every odd line: UnsortedTable(4) is
  // "나:0:\n가:1:\n다:2:\n가:3:\n".
  for (int i = 0; i < lines; ++i) {
    table += std::string(readings[i % 4]) + ":" + std::to_string(i) + ":\n";
  }
  return table;
}

// The expected entries of UnsortedTable(lines): the readings in byte order and, within each
// reading, the line numbers rising, as a stable sort keeps them. For 4 lines this gives 가|1|,
// 가|3|, 나|0|, 다|2|. It repeats UnsortedTable's readings, so the two must change together.
std::vector<std::string> UnsortedTableSorted(int lines) {
  std::vector<std::string> entries;
  for (const char* reading : {"가", "나", "다"}) {
    for (int i = 0; i < lines; ++i) {
      const char* readings[] = {"나", "가", "다", "가"};
      if (std::string(readings[i % 4]) == reading) {
        entries.push_back(std::string(reading) + "|" + std::to_string(i) + "|");
      }
    }
  }
  return entries;
}

TEST(HanjaLookupParse, Tables) {
  struct Case {
    const char* name;
    std::vector<std::string> tables;  // parsed in this order
    std::vector<std::string> entries;
    std::string diagnostics;
  };
  const std::vector<Case> cases = {
      {"annotation keeps further colons",
       {"가:可:옳을 가: 또는 가히\n"},
       {"가|可|옳을 가: 또는 가히"},
       ""},
      {"two colons alone give an empty entry, sorted first",
       {"b:1:\n::\n"},
       {"||", "b|1|"},
       ""},
      {"last line without a line feed",
       {"a:1:x\nb:2:y"},
       {"a|1|x", "b|2|y"},
       ""},
      {"last line with a line feed",
       {"a:1:x\nb:2:y\n"},
       {"a|1|x", "b|2|y"},
       ""},
      {"empty text", {""}, {}, ""},
      {"empty lines are skipped", {"\n\na:1:\n\n"}, {"a|1|"}, ""},
      {"only the first byte makes a comment",
       {"#x:y:z\n #x:y:z\n"},
       {" #x|y|z"},
       ""},
      {"CR LF line ends stay in the annotation",
       {"a:1:x\r\nb:2:\r\n"},
       {"a|1|x\r", "b|2|\r"},
       ""},
      {"identical lines give two entries",
       {"a:1:\na:1:\n"},
       {"a|1|", "a|1|"},
       ""},
      {"a line with one colon stops the parse",
       {"b:1:\nbad:line\nc:2:\n"},
       {"b|1|"},
       "Invalid hanja table: bad:line\n"},
      {"a line of a carriage return is invalid",
       {"b:1:\n\r\nc:2:\n"},
       {"b|1|"},
       "Invalid hanja table: \r\n"},
      {"an invalid first line adds nothing",
       {"nothing here\na:1:\n"},
       {},
       "Invalid hanja table: nothing here\n"},
      {"a last line cut short before its second colon is invalid",
       {"a:1:x\nb:2"},
       {"a|1|x"},
       "Invalid hanja table: b:2\n"},
      {"the list stays sorted after an invalid line",
       {"a:1:\nd:4:\n", "c:3:\nb:2:\nbroken\ne:5:\n"},
       {"a|1|", "b|2|", "c|3|", "d|4|"},
       "Invalid hanja table: broken\n"},
      {"both tables merge into one run per reading, earlier table first",
       {"가:A:\n나:B:\n", "가:C:\n다:D:\n"},
       {"가|A|", "가|C|", "나|B|", "다|D|"},
       ""},
      {"the earlier table comes first whichever it is",
       {"가:C:\n다:D:\n", "가:A:\n나:B:\n"},
       {"가|C|", "가|A|", "나|B|", "다|D|"},
       ""},
      {"a table appended behind the list needs no merge",
       {"a:1:\nb:2:\n", "b:3:\nc:4:\n"},
       {"a|1|", "b|2|", "b|3|", "c|4|"},
       ""},
      {"an unsorted table is sorted keeping its order of equals",
       {UnsortedTable(60)},
       UnsortedTableSorted(60),
       ""},
      {"bytes compare unsigned: ASCII, then jamo, then syllables",
       {"가:1:\nㄱ:2:\nz:3:\n"},
       {"z|3|", "ㄱ|2|", "가|1|"},
       ""},
      {"a reading sorts before the readings it begins",
       {"가나:1:\n가:2:\n"},
       {"가|2|", "가나|1|"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new cache, so no case finds a table that another case parsed.
    TableCache cache;
    HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
    // Only the loads are captured, so a case's diagnostics are exactly what its LoadFromMemory
    // calls wrote; an empty string means there were none.
    testing::internal::CaptureStderr();
    for (const std::string& table : c.tables) lookup->LoadFromMemory(table);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics);
    EXPECT_EQ(Entries(*lookup), c.entries);
  }
}

TEST(HanjaLookupParse, EntriesOutliveTheCallersText) {
  TableCache cache;
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
  {
    std::string table = "가:可:옳을 가\n";
    lookup->LoadFromMemory(table);
    // The caller's text is overwritten once it has been loaded. The entries must still read as
    // before, so the table cannot rest on the caller's bytes.
    table.assign(table.size(), 'x');
  }
  lookup->LoadFromMemory("나:那:어찌 나\n");
  EXPECT_THAT(Entries(*lookup), ElementsAre("가|可|옳을 가", "나|那|어찌 나"));
}

TEST(HanjaLookupMatch, FindsWholeReadingsOnly) {
  TableCache cache;
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
  // The text is out of order and holds an entry whose reading is empty.
  lookup->LoadFromMemory("가:可:\n가격:價格:\n가:家:\n각:各:\n:空:\n");
  struct Case {
    const char* reading;
    std::vector<std::string> values;
  };
  // 가격표 begins with the reading 가격, and ㄱ and 힣 sort before and after every nonempty reading here.
  // Yet all three find nothing, because a reading must equal the whole text. The empty text finds
  // the empty reading's 空.
  const Case cases[] = {
      {"가", {"可", "家"}}, {"가격", {"價格"}}, {"각", {"各"}}, {"가격표", {}},
      {"ㄱ", {}},           {"힣", {}},         {"", {"空"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    EXPECT_EQ(Values(*lookup, c.reading), c.values);
  }
}

TEST(HanjaLookupMatch, EmptyListFindsNothing) {
  TableCache cache;
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
  EXPECT_THAT(lookup->Match("가"), IsEmpty());
  EXPECT_THAT(Entries(*lookup), IsEmpty());
}

TEST(HanjaLookupLifetime, ReleasedWithoutDownloadsIsDeletedAtOnce) {
  TableCache cache;
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
  // The lookup is counted through its Borrower from the moment it is created.
  EXPECT_EQ(cache.live_borrowers(), 1u);
  // Resetting the Ptr runs Releaser. With no pending download, the lookup and its Borrower are
  // deleted right here.
  lookup.reset();
  EXPECT_EQ(cache.live_borrowers(), 0u);
}

}  // namespace
