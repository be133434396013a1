#include "dictionary/candidate_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "download/fresh_memory.h"

namespace {

// The shortest data line, "::" and its line feed.
constexpr size_t kShortestLine = 3;

// A text from this size on has its entries in a file of their own.
constexpr size_t kEntriesToFile = size_t{1} << 20;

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

// Only the line feeds are marked: counted sixteen bytes at a time, each
// match adding one to its byte's lane, the lanes summed before any can
// pass 255.
size_t CountLineFeeds(const char* begin, const char* end) {
  size_t count = 0;
  const char* p = begin;
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const size_t chunks = std::min<size_t>((end - p) / 16, 255);
    __m128i lanes = zero;
    for (size_t k = 0; k < chunks; ++k, p += 16) {
      const __m128i chunk =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p != end; ++p) count += *p == '\n';
  return count;
}

}  // namespace

CandidateTable::CandidateTable(std::string text)
    : text_(std::move(text)), text_size_(text_.size()) {
  if (text_.size() > kMaxTextBytes) {
    too_large_ = true;
    text_ = std::string();
    text_size_ = 0;
    data_ = text_.data();
    return;
  }
  // A body reserved for a size its server announced but never sent would
  // otherwise hold memory nothing uses; the rounding of a reservation to
  // huge pages is no reason to copy.
  if (text_.capacity() >
      fresh_memory::Capacity(text_.size() + text_.size() / 4 + 4096)) {
    text_.shrink_to_fit();
  }
  data_ = text_.data();
  Parse();
}

// A file over the limit is let go: the table is empty and too large.
bool CandidateTable::FileWithinLimit() {
  data_ = file_.bytes().data();
  if (text_size_ <= kMaxTextBytes) return true;
  too_large_ = true;
  file_ = platform::SealedFile();
  data_ = nullptr;
  text_size_ = 0;
  return false;
}

CandidateTable::CandidateTable(platform::SealedFile text)
    : file_(std::move(text)), text_size_(file_.bytes().size()) {
  if (!FileWithinLimit()) return;
  Parse();
}

CandidateTable::CandidateTable(platform::SealedFile text, Lines lines)
    : file_(std::move(text)), text_size_(file_.bytes().size()) {
  if (!FileWithinLimit()) return;
  const bool own_block = lines.first_ == lines.own_.get();
  const bool in_file = lines.batch_ != nullptr && !lines.failed_;
  if (lines.size() != text_size_ || !(own_block || in_file)) {
    Parse();
    return;
  }
  Adopt(std::move(lines));
}

void CandidateTable::Parse() {
  static_assert(sizeof(Entry) == sizeof(uint32_t), "the entries' offsets");
  const size_t size = text_size_;
  // The entries of a large text go to a sealed file where the system has
  // one: their fresh pages, small ones even where the text has huge pages,
  // are then written by the kernel, and a lookup maps only those it reads.
  if (size >= kEntriesToFile) {
    Lines lines;
    if (lines.EntriesToFile()) {
      lines.Read(text());
      lines.Finish();
      if (!lines.failed_) {
        Adopt(std::move(lines));
        return;
      }
    }
  }
  // A data line takes at least three bytes, so a text of empty lines does
  // not reserve an entry for each.
  const size_t room = std::min(CountLineFeeds(data_, data_ + size) + 1,
                               size / kShortestLine + 1);
  // Written up to `room` entries, and cut to those made once the parse is
  // over.
  Lines lines(MakeRoom(room), room);
  lines.Read(text());
  lines.Finish();
  Adopt(std::move(lines));
}

// The entries of `lines`, which read the whole text: where the reader
// wrote them, cut to those made, and sorted.
void CandidateTable::Adopt(Lines lines) {
  stopped_ = lines.stopped_;
  invalid_begin_ = lines.invalid_begin_;
  invalid_end_ = lines.invalid_end_;
  size_ = static_cast<size_t>(lines.next_ - lines.first_);
  if (lines.batch_ != nullptr) {
    size_ = lines.in_file_;
    entries_file_ = std::move(lines.entries_file_);
    // Read only: written by Sort alone, which they never need.
    entries_ = const_cast<Entry*>(
        reinterpret_cast<const Entry*>(entries_file_.bytes().data()));
    if (!lines.sorted_) {
      read_entries_.reset(new Entry[size_]);
      read_capacity_ = size_;
      std::copy(entries_, entries_ + size_, read_entries_.get());
      entries_ = read_entries_.get();
      entries_file_ = platform::SealedFile();
    }
  } else if (lines.own_ != nullptr && lines.first_ == lines.own_.get()) {
    read_entries_ = std::move(lines.own_);
    read_capacity_ = lines.own_capacity_;
    entries_ = read_entries_.get();
  } else if (entries_ == own_entries_.data()) {
    own_entries_.resize(size_);
  } else {
    text_.resize(EntriesOffset() + size_ * sizeof(Entry));
  }
  if (!lines.sorted_) Sort();
}

size_t CandidateTable::EntriesOffset() const {
  return (text_size_ + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
}

// The entries go after the text, in the same block, where the capacity
// reserved for the text leaves room for them (a text downloaded into
// a reservation rounded to huge pages usually does): they then cost no
// block of their own, and share the text's last page. Otherwise they have
// a vector of their own.
CandidateTable::Entry* CandidateTable::MakeRoom(size_t room) {
  const size_t bytes = EntriesOffset() + room * sizeof(Entry);
  if (room > 0 && data_ == text_.data() && text_.capacity() >= bytes) {
    // Within the capacity: the text stays where it is.
    fresh_memory::Prefault(text_.data() + text_.size(), bytes - text_.size());
    // Zeroed by the resize, which is all the entries need before the parse
    // writes them.
    text_.resize(bytes);
    entries_ = reinterpret_cast<Entry*>(&text_[EntriesOffset()]);
    return entries_;
  }
  own_entries_.reserve(room);
  fresh_memory::Prefault(own_entries_.data(), room * sizeof(Entry));
  own_entries_.resize(room);
  entries_ = own_entries_.data();
  return entries_;
}

// The line offset breaks ties, which keeps equal readings in line order
// without the buffer of a stable sort.
void CandidateTable::Sort() {
  const char* const text = data_;
  std::sort(entries_, entries_ + size_, [text](Entry a, Entry b) {
    const int order = CompareReadings(text + a, text + b);
    return order != 0 ? order < 0 : a < b;
  });
}

std::string_view CandidateTable::key(size_t i) const {
  const char* line = data_ + entries_[i];
  return std::string_view(line, ReadingEnd(line) - line);
}

std::string_view CandidateTable::value(size_t i) const {
  const char* start = ReadingEnd(data_ + entries_[i]) + 1;
  return std::string_view(start, ReadingEnd(start) - start);
}

std::string_view CandidateTable::annotation(size_t i) const {
  const char* start = ReadingEnd(data_ + entries_[i]) + 1;
  start = ReadingEnd(start) + 1;
  const char* end = data_ + text_size_;
  const char* line_end =
      static_cast<const char*>(std::memchr(start, '\n', end - start));
  return std::string_view(start, (line_end ? line_end : end) - start);
}

void CandidateTable::Fields(size_t i, std::string_view* value,
                            std::string_view* annotation) const {
  const char* start = ReadingEnd(data_ + entries_[i]) + 1;
  const char* end = ReadingEnd(start);
  *value = std::string_view(start, end - start);
  start = end + 1;
  const char* text_end = data_ + text_size_;
  const char* line_end =
      static_cast<const char*>(std::memchr(start, '\n', text_end - start));
  *annotation =
      std::string_view(start, (line_end ? line_end : text_end) - start);
}

void CandidateTable::EqualRange(std::string_view reading, size_t* first,
                                size_t* last) const {
  const char* const text = data_;
  const auto low =
      std::lower_bound(entries_, entries_ + size_, reading,
                       [text](Entry entry, std::string_view probe) {
                         return CompareReading(text + entry, probe, false) < 0;
                       });
  const auto high =
      std::upper_bound(low, entries_ + size_, reading,
                       [text](std::string_view probe, Entry entry) {
                         return CompareReading(text + entry, probe, false) > 0;
                       });
  *first = static_cast<size_t>(low - entries_);
  *last = static_cast<size_t>(high - entries_);
}

size_t CandidateTable::NarrowToPrefix(std::string_view prefix, size_t* first,
                                      size_t* last) const {
  const char* const text = data_;
  const Entry* const begin = entries_;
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
  return text().substr(invalid_begin_, invalid_end_ - invalid_begin_);
}

size_t CandidateTable::memory_bytes() const {
  return text_.capacity() + file_.bytes().size() +
         entries_file_.bytes().size() +
         (own_entries_.capacity() + read_capacity_) * sizeof(Entry);
}
