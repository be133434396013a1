// Table loading: any bytes as one or two tables, then lookups.
//
// Input: the first byte is the separator, and the rest is cut at every
// separator into records: the first is a table, the second (if any) a
// second table, and each later one a Hanja text whose first byte picks the
// limit on candidates (0 to 3; 0 is none).
//
// Properties: each table is sorted by reading and holds exactly the
// entries of its lines before any invalid one, equal readings in line
// order, in at most three times the text's bytes; a lookup finds exactly
// the entries of its reading, table by table in load order; each invalid line
// writes one diagnostic naming it, and nothing else is written; the Hanja match
// of every text gives what looking every prefix up in every entry gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/candidate_table.h"
#include "dictionary/hanja_lookup.h"
#include "dictionary/hanja_match.h"
#include "dictionary/table_cache.h"
#include "dictionary/testing/table_oracle.h"
#include "fuzzers/fuzz_support.h"

namespace {

namespace table_oracle = hanja_match::testing;

using table_oracle::ParsedTable;
using table_oracle::TableEntry;

constexpr size_t kReadingTexts = 32;

bool Same(const CandidateTable& table, size_t i, const TableEntry& entry) {
  return table.key(i) == entry.key && table.value(i) == entry.value &&
         table.annotation(i) == entry.annotation;
}

// Each range must be exactly the entries of `reading` in its table, and
// the tables must come in load order.
void CheckLookup(const HanjaLookup& lookup, std::string_view reading) {
  size_t next_table = 0;
  for (const HanjaLookup::Range& range : lookup.Match(reading)) {
    while (next_table < lookup.tables().size() &&
           lookup.tables()[next_table].get() != range.table) {
      ++next_table;
    }
    FUZZ_CHECK(next_table < lookup.tables().size());
    ++next_table;
    const CandidateTable& table = *range.table;
    FUZZ_CHECK(range.first < range.last && range.last <= table.size());
    for (size_t i = range.first; i != range.last; ++i) {
      FUZZ_CHECK(table.key(i) == reading);
    }
    if (range.first > 0) FUZZ_CHECK(table.key(range.first - 1) < reading);
    if (range.last < table.size()) FUZZ_CHECK(reading < table.key(range.last));
  }
}

void CheckMatch(const HanjaLookup& lookup,
                const std::vector<TableEntry>& sorted, const std::string& text,
                unsigned int num) {
  const std::vector<table_oracle::ExpectedCandidate> expected =
      table_oracle::ExpectedCandidates(sorted, text, num);
  size_t next = 0;
  for (const hanja_match::Run& run : hanja_match::Match(lookup, text, num)) {
    FUZZ_CHECK(run.first < run.last);
    for (size_t i = run.first; i != run.last; ++i, ++next) {
      FUZZ_CHECK(next < expected.size());
      FUZZ_CHECK(Same(*run.table, i, *expected[next].entry));
      FUZZ_CHECK(run.matched_length == expected[next].matched_length);
    }
  }
  FUZZ_CHECK(next == expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  const char separator = static_cast<char>(input.Byte());
  const std::vector<std::string> records =
      fuzzing::Split(input.Rest(), separator);
  const size_t table_count = records.size() >= 2 ? 2 : 1;

  fuzzing::CerrCapture capture;
  TableCache cache;
  HanjaLookup::Ptr lookup = HanjaLookup::Create(nullptr, &cache);
  std::vector<ParsedTable> tables;
  size_t tables_with_entries = 0;
  std::string diagnostics;
  for (size_t t = 0; t < table_count; ++t) {
    tables.push_back(table_oracle::ParseTable(records[t]));
    if (tables.back().invalid) {
      diagnostics +=
          "Invalid hanja table: " + tables.back().invalid_line + "\n";
    }
    lookup->LoadFromMemory(records[t]);

    // The new table, if it holds entries, is the last one, sorted.
    const std::vector<TableEntry> own =
        table_oracle::SortedEntries({tables.back()});
    if (own.empty()) {
      FUZZ_CHECK(lookup->tables().size() == tables_with_entries);
    } else {
      FUZZ_CHECK(lookup->tables().size() == ++tables_with_entries);
      const CandidateTable& table = *lookup->tables().back();
      FUZZ_CHECK(table.size() == own.size());
      for (size_t i = 0; i < own.size(); ++i) {
        FUZZ_CHECK(Same(table, i, own[i]));
      }
      // Memory stays within a small multiple of the text.
      FUZZ_CHECK(table.memory_bytes() <= 3 * records[t].size() + 64);
    }
    const std::vector<TableEntry> sorted = table_oracle::SortedEntries(tables);
    for (const TableEntry& entry : sorted) CheckLookup(*lookup, entry.key);
  }
  FUZZ_CHECK(capture.text() == diagnostics);

  const std::vector<TableEntry> sorted = table_oracle::SortedEntries(tables);
  for (size_t r = table_count; r < records.size(); ++r) {
    const std::string& record = records[r];
    const unsigned int num =
        record.empty() ? 0 : static_cast<unsigned char>(record[0]) % 4;
    const std::string text = record.empty() ? record : record.substr(1);
    CheckLookup(*lookup, text);
    CheckMatch(*lookup, sorted, text, num);
  }
  // Readings as texts: each finds its own entries among others. The
  // oracle's cost grows with the square of the entries, so a few suffice.
  for (size_t i = 0; i < sorted.size() && i < kReadingTexts; ++i) {
    CheckMatch(*lookup, sorted, sorted[i].key, 0);
  }
  FUZZ_CHECK(capture.text() == diagnostics);
  return 0;
}
