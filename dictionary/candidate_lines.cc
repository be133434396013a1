// CandidateTable::Lines: the one reader of a table's lines, given the
// whole text by a parse or the text's pieces as they arrive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dictionary/candidate_table.h"
#include "platform/sealed_file.h"

namespace {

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
  if (!stopped_ && line_ < base_) {
    // As if a line feed followed: a piece of its own, past the text's end.
    const size_t size = base_;
    Read("\n");
    base_ = size;
  }
  if (batch_ != nullptr) {
    Flush();
    failed_ = failed_ || !entries_file_.Seal();
  }
}

bool CandidateTable::Lines::EntriesToFile() {
  if (first_ != nullptr || !entries_file_.Start()) return false;
  batch_.reset(new Entry[kBatch]);
  first_ = next_ = batch_.get();
  limit_ = first_ + kBatch;
  return true;
}

// Should the file refuse them (memory ran out), the entries are given up,
// and the table parses its text again.
void CandidateTable::Lines::Flush() {
  const size_t count = static_cast<size_t>(next_ - first_);
  next_ = first_;
  if (failed_ || count == 0) return;
  failed_ = !entries_file_.Append(std::string_view(
      reinterpret_cast<const char*>(first_), count * sizeof(Entry)));
  in_file_ += count;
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
  if (batch_ != nullptr) {
    Flush();
    return;
  }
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
