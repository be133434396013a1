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

// The text is read in blocks of 64 bytes: for each block, one bit per byte
// marks the line feeds and another the colons, and the parse visits only
// the line feeds, reading each line's colons from their marks. A line is
// about twenty bytes, so this costs far less than searching each line for
// its separators.
constexpr size_t kBlock = 64;

struct Marks {
  uint64_t line_feeds = 0;
  uint64_t colons = 0;
};

#ifdef __SSE2__
inline __attribute__((always_inline)) uint64_t Matches(const char* p,
                                                       __m128i byte) {
  uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const uint32_t mask =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, byte)));
    bits |= uint64_t{mask} << (16 * k);
  }
  return bits;
}

inline __attribute__((always_inline)) Marks MarksOf(const char* p) {
  return {Matches(p, _mm_set1_epi8('\n')), Matches(p, _mm_set1_epi8(':'))};
}
#else
inline __attribute__((always_inline)) Marks MarksOf(const char* p) {
  Marks marks;
  for (size_t i = 0; i < kBlock; ++i) {
    marks.line_feeds |= uint64_t{p[i] == '\n'} << i;
    marks.colons |= uint64_t{p[i] == ':'} << i;
  }
  return marks;
}
#endif

// The marks of the block at `offset`; the last, short block is read from
// a copy padded with bytes that mark nothing.
inline Marks BlockAt(const char* begin, size_t size, size_t offset) {
  if (size - offset >= kBlock) return MarksOf(begin + offset);
  char tail[kBlock] = {};
  std::memcpy(tail, begin + offset, size - offset);
  return MarksOf(tail);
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

// The eight bytes at `p` as a number whose most significant byte is the
// first, on any byte order: compared as numbers, two such words order as
// their bytes do. Compilers make one load (and a swap where needed) of it.
uint64_t BigEndianWord(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (uint64_t{b[0]} << 56) | (uint64_t{b[1]} << 48) |
         (uint64_t{b[2]} << 40) | (uint64_t{b[3]} << 32) |
         (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) |
         (uint64_t{b[6]} << 8) | uint64_t{b[7]};
}

// Whether [a, a + a_size) comes after [b, b + b_size): bytes as unsigned
// values, a prefix first. Most readings differ in their first eight bytes,
// which are compared as one number where the bytes before `a_end` and
// `b_end` allow the loads.
inline bool After(const char* a, size_t a_size, const char* a_end,
                  const char* b, size_t b_size, const char* b_end) {
  const size_t common = std::min(a_size, b_size);
  if (a + 8 <= a_end && b + 8 <= b_end) {
    const size_t head = std::min<size_t>(common, 8);
    const uint64_t keep =
        head == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * head));
    const uint64_t x = BigEndianWord(a) & keep;
    const uint64_t y = BigEndianWord(b) & keep;
    if (x != y) return x > y;
    if (common <= 8) return a_size > b_size;
  }
  const int order = std::memcmp(a, b, common);
  return order != 0 ? order > 0 : a_size > b_size;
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

CandidateTable::CandidateTable(platform::SealedFile text)
    : file_(std::move(text)), text_size_(file_.bytes().size()) {
  data_ = file_.bytes().data();
  if (text_size_ > kMaxTextBytes) {
    too_large_ = true;
    file_ = platform::SealedFile();
    data_ = nullptr;
    text_size_ = 0;
    return;
  }
  Parse();
}

CandidateTable::CandidateTable(platform::SealedFile text, Lines lines)
    : file_(std::move(text)), text_size_(file_.bytes().size()) {
  data_ = file_.bytes().data();
  if (text_size_ > kMaxTextBytes) {
    too_large_ = true;
    file_ = platform::SealedFile();
    data_ = nullptr;
    text_size_ = 0;
    return;
  }
  if (lines.size() != text_size_ || lines.first_ != lines.own_.get()) {
    Parse();
    return;
  }
  Adopt(std::move(lines));
}

// The lines are read up to the first invalid one, and the offset of each
// data line's start written to the entries. Whether the lines are already
// in order is seen on the way, from each reading and the one before it;
// then sorting costs nothing. One plain loop keeps the state of the line
// in registers: only the line feeds are visited, each line's colons read
// from their marks. A line that runs on into the next piece keeps the
// start of its reading in carry_, as the last entry's reading is kept in
// previous_copy_ once its piece is gone.
void CandidateTable::Lines::Read(std::string_view text) {
  const char* const piece = text.data();
  const size_t size = text.size();
  const size_t base = base_;
  const char* const piece_end = piece + size;
  if (stopped_ || size == 0) {
    base_ += size;
    return;
  }
  if (line_first_ < 0) line_first_ = static_cast<unsigned char>(piece[0]);
  // The line being read: where it starts (from the start of the text), its
  // first colon if any, whether it has none, one, or two or more, and its
  // first byte.
  size_t line = line_;
  size_t first_colon = first_colon_;
  unsigned colons = colons_;
  int line_first = line_first_;
  Entry* entry = next_;
  bool sorted = sorted_;
  // The reading of the last entry: kept in previous_copy_ between pieces.
  const char* previous = has_previous_ ? previous_copy_.data() : nullptr;
  size_t previous_size = previous_copy_.size();
  const char* previous_end = previous + previous_size;
  bool previous_in_piece = false;
  // Counts the colons of the line among `in_line`, marks of one block.
  auto count_colons = [&](size_t offset, uint64_t in_line)
      __attribute__((always_inline)) {
    if (in_line == 0) return;
    if (colons == 0) {
      first_colon =
          base + offset + static_cast<size_t>(__builtin_ctzll(in_line));
    }
    colons += 1 + ((in_line & (in_line - 1)) != 0);
  };
  // Ends the line that ends at `line_end`; false if it stops the parse.
  auto end_line = [&](size_t line_end) __attribute__((always_inline)) {
    const bool data = line_end != line && line_first != '#';
    if (data && colons < 2) {
      stopped_ = true;
      invalid_begin_ = line;
      invalid_end_ = line_end;
      return false;
    }
    if (data) {
      if (sorted) {
        const size_t reading_size = first_colon - line;
        const bool in_piece = line >= base;
        const char* reading;
        const char* reading_end;
        if (in_piece) {
          reading = piece + (line - base);
          reading_end = piece_end;
        } else {
          if (carry_.size() < reading_size) {
            carry_.append(piece, reading_size - carry_.size());
          }
          reading = carry_.data();
          reading_end = reading + carry_.size();
        }
        sorted =
            previous == nullptr || !After(previous, previous_size, previous_end,
                                          reading, reading_size, reading_end);
        if (!in_piece) {
          previous_copy_.swap(carry_);
          reading = previous_copy_.data();
          reading_end = reading + previous_copy_.size();
        }
        previous_in_piece = in_piece;
        previous = reading;
        previous_size = reading_size;
        previous_end = reading_end;
      }
      if (entry == limit_) {
        next_ = entry;
        Grow();
        entry = next_;
      }
      *entry++ = static_cast<uint32_t>(line);
    }
    carry_.clear();
    line = line_end + 1;
    colons = 0;
    line_first = line - base < size
                     ? static_cast<unsigned char>(piece[line - base])
                     : -1;
    return true;
  };
  bool going = true;
  for (size_t offset = 0; going && offset < size; offset += kBlock) {
    const Marks marks = BlockAt(piece, size, offset);
    // The marks of this block that belong to the line being read: a line
    // starts at the latest just after the last block.
    uint64_t from = ~uint64_t{0};
    uint64_t line_feeds = marks.line_feeds;
    while (line_feeds != 0) {
      const int bit = __builtin_ctzll(line_feeds);
      line_feeds &= line_feeds - 1;
      count_colons(offset, marks.colons & from & ((uint64_t{1} << bit) - 1));
      if (!end_line(base + offset + static_cast<size_t>(bit))) {
        going = false;
        break;
      }
      from = bit == 63 ? 0 : ~uint64_t{0} << (bit + 1);
    }
    if (going) count_colons(offset, marks.colons & from);
  }
  base_ = base + size;
  // What must outlive this piece: the last reading, and the start of the
  // line that runs on, as far as its reading goes.
  if (sorted && previous_in_piece) {
    previous_copy_.assign(previous, previous_size);
  }
  if (going && sorted && line < base_) {
    const size_t from_line = line > base ? line - base : 0;
    const size_t until =
        colons == 0 ? size : (first_colon > base ? first_colon - base : 0);
    if (until > from_line) {
      if (carry_.size() + (until - from_line) > kCarryLimit) {
        sorted = false;  // a sort costs less than keeping such a reading
      } else {
        carry_.append(piece + from_line, until - from_line);
      }
    }
  }
  line_ = line;
  first_colon_ = first_colon;
  colons_ = colons;
  line_first_ = line_first;
  next_ = entry;
  sorted_ = sorted;
  has_previous_ = previous != nullptr;
}

// The last line, if it has no line feed.
void CandidateTable::Lines::Finish() {
  if (stopped_ || line_ >= base_) return;
  // As if a line feed followed: a piece of its own, past the text's end.
  const size_t size = base_;
  Read("\n");
  base_ = size;
}

void CandidateTable::Lines::Expect(size_t count) {
  if (first_ == nullptr && count > own_capacity_) {
    own_.reset(new Entry[count]);
    own_capacity_ = count;
    first_ = next_ = own_.get();
    limit_ = first_ + count;
  }
}

// Only the entries written are copied, and the new block is touched only
// where they are written.
void CandidateTable::Lines::Grow() {
  const size_t count = static_cast<size_t>(next_ - first_);
  const size_t capacity = std::max<size_t>(count + count / 2, 4096);
  std::unique_ptr<Entry[]> more(new Entry[capacity]);
  if (count > 0) std::memcpy(more.get(), first_, count * sizeof(Entry));
  own_ = std::move(more);
  own_capacity_ = capacity;
  first_ = own_.get();
  next_ = first_ + count;
  limit_ = first_ + capacity;
}

void CandidateTable::Parse() {
  static_assert(sizeof(Entry) == sizeof(uint32_t), "the entries' offsets");
  const size_t size = text_size_;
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
  if (lines.own_ != nullptr && lines.first_ == lines.own_.get()) {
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
         (own_entries_.capacity() + read_capacity_) * sizeof(Entry);
}
