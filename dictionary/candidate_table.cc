#include "dictionary/candidate_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "download/fresh_memory.h"

namespace {

// The shortest data line, "::" and its line feed.
constexpr size_t kShortestLine = 3;

// The reading of a data line runs up to its first ":", which every entry's
// line has: a reading is scanned without a bound.
const char* ReadingEnd(const char* line) {
  while (*line != ':') ++line;
  return line;
}

// Compares the reading that starts at `line` with `probe`: negative, 0 or
// positive as the reading is less, equal or greater, bytes compared as
// unsigned values and a prefix first. As a prefix, a reading that begins
// with `probe` compares equal.
int CompareReading(const char* line, std::string_view probe, bool as_prefix) {
  for (size_t i = 0;; ++i) {
    const bool reading_ended = line[i] == ':';
    if (i == probe.size()) return reading_ended || as_prefix ? 0 : 1;
    if (reading_ended) return -1;
    const unsigned char a = static_cast<unsigned char>(line[i]);
    const unsigned char b = static_cast<unsigned char>(probe[i]);
    if (a != b) return a < b ? -1 : 1;
  }
}

// The same between two readings.
int CompareReadings(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const bool a_ended = *a == ':';
    const bool b_ended = *b == ':';
    if (a_ended || b_ended) return a_ended == b_ended ? 0 : (a_ended ? -1 : 1);
    if (*a != *b) {
      return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b)
                 ? -1
                 : 1;
    }
  }
}

// A word at a time: the lines are short, and a call per line would cost
// more than the count.
size_t CountLineFeeds(const char* begin, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  size_t count = 0;
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const uint64_t x = word ^ (kOnes * '\n');
    // The high bit of each byte of x that is zero, exactly, and no other.
    const uint64_t zeros = ~(((x & kLows) + kLows) | x | kLows);
    // Adds up the bytes (each 0 or 1) into the top one.
    count += static_cast<size_t>(((zeros >> 7) * kOnes) >> 56);
  }
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

// The first `c` or line feed in [p, end), or end: a reading or a candidate
// is a few bytes, shorter than the cost of a call.
const char* FindInLine(const char* p, const char* end, char c) {
  while (p != end && *p != c && *p != '\n') ++p;
  return p;
}

}  // namespace

CandidateTable::CandidateTable(std::string text) : text_(std::move(text)) {
  if (text_.size() > kMaxTextBytes) {
    too_large_ = true;
    text_ = std::string();
    return;
  }
  // A body reserved for a size its server announced but never sent would
  // otherwise hold memory nothing uses.
  if (text_.capacity() > text_.size() + text_.size() / 4 + 4096) {
    text_.shrink_to_fit();
  }
  Parse();
}

// Whether the table is already in order is seen on the way, from each
// reading and the one before it; then sorting costs nothing.
void CandidateTable::Parse() {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  // A data line takes at least three bytes, so a text of empty lines does
  // not reserve an entry for each.
  const size_t lines = CountLineFeeds(begin, end) + 1;
  entries_.reserve(std::min(lines, text_.size() / kShortestLine + 1));
  fresh_memory::Prefault(entries_.data(), entries_.capacity() * sizeof(Entry));
  const char* previous = nullptr;
  bool sorted = true;
  const char* line = begin;
  while (line < end) {
    if (*line == '\n') {
      ++line;
      continue;
    }
    if (*line == '#') {
      const char* line_end =
          static_cast<const char*>(std::memchr(line, '\n', end - line));
      line = line_end == nullptr ? end : line_end + 1;
      continue;
    }
    const char* first = FindInLine(line, end, ':');
    const char* second =
        first == end || *first != ':' ? first : FindInLine(first + 1, end, ':');
    if (second == end || *second != ':') {
      stopped_ = true;
      invalid_begin_ = static_cast<size_t>(line - begin);
      invalid_end_ = static_cast<size_t>(second - begin);
      break;
    }
    sorted =
        sorted && (previous == nullptr || CompareReadings(previous, line) <= 0);
    previous = line;
    entries_.push_back(static_cast<Entry>(line - begin));
    const char* line_end = static_cast<const char*>(
        std::memchr(second + 1, '\n', end - (second + 1)));
    line = line_end == nullptr ? end : line_end + 1;
  }
  if (!sorted) Sort();
}

// The line offset breaks ties, which keeps equal readings in line order
// without the buffer of a stable sort.
void CandidateTable::Sort() {
  const char* const text = text_.data();
  std::sort(entries_.begin(), entries_.end(), [text](Entry a, Entry b) {
    const int order = CompareReadings(text + a, text + b);
    return order != 0 ? order < 0 : a < b;
  });
}

std::string_view CandidateTable::key(size_t i) const {
  const char* line = text_.data() + entries_[i];
  return std::string_view(line, ReadingEnd(line) - line);
}

std::string_view CandidateTable::value(size_t i) const {
  const char* start = ReadingEnd(text_.data() + entries_[i]) + 1;
  return std::string_view(start, ReadingEnd(start) - start);
}

std::string_view CandidateTable::annotation(size_t i) const {
  const char* start = ReadingEnd(text_.data() + entries_[i]) + 1;
  start = ReadingEnd(start) + 1;
  const char* end = text_.data() + text_.size();
  const char* line_end =
      static_cast<const char*>(std::memchr(start, '\n', end - start));
  return std::string_view(start, (line_end ? line_end : end) - start);
}

void CandidateTable::Fields(size_t i, std::string_view* value,
                            std::string_view* annotation) const {
  const char* start = ReadingEnd(text_.data() + entries_[i]) + 1;
  const char* end = ReadingEnd(start);
  *value = std::string_view(start, end - start);
  start = end + 1;
  const char* text_end = text_.data() + text_.size();
  const char* line_end =
      static_cast<const char*>(std::memchr(start, '\n', text_end - start));
  *annotation =
      std::string_view(start, (line_end ? line_end : text_end) - start);
}

void CandidateTable::EqualRange(std::string_view reading, size_t* first,
                                size_t* last) const {
  const char* const text = text_.data();
  const auto low =
      std::lower_bound(entries_.begin(), entries_.end(), reading,
                       [text](Entry entry, std::string_view probe) {
                         return CompareReading(text + entry, probe, false) < 0;
                       });
  const auto high =
      std::upper_bound(low, entries_.end(), reading,
                       [text](std::string_view probe, Entry entry) {
                         return CompareReading(text + entry, probe, false) > 0;
                       });
  *first = static_cast<size_t>(low - entries_.begin());
  *last = static_cast<size_t>(high - entries_.begin());
}

size_t CandidateTable::NarrowToPrefix(std::string_view prefix, size_t* first,
                                      size_t* last) const {
  const char* const text = text_.data();
  const auto begin = entries_.begin();
  const auto low =
      std::lower_bound(begin + *first, begin + *last, prefix,
                       [text](Entry entry, std::string_view probe) {
                         return CompareReading(text + entry, probe, true) < 0;
                       });
  const auto high = std::upper_bound(
      low, begin + *last, prefix, [text](std::string_view probe, Entry entry) {
        return CompareReading(text + entry, probe, true) > 0;
      });
  const auto equal_end =
      std::partition_point(low, high, [text, &prefix](Entry entry) {
        return CompareReading(text + entry, prefix, false) == 0;
      });
  *first = static_cast<size_t>(low - begin);
  *last = static_cast<size_t>(high - begin);
  return static_cast<size_t>(equal_end - begin);
}

std::string_view CandidateTable::invalid_line() const {
  return std::string_view(text_).substr(invalid_begin_,
                                        invalid_end_ - invalid_begin_);
}

size_t CandidateTable::memory_bytes() const {
  return text_.capacity() + entries_.capacity() * sizeof(Entry);
}
