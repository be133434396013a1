#include "engine/reply.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace reply {
namespace {

// A growing byte buffer whose writes make their own room. Small pieces go
// through a raw cursor only within a room asked for by its size, which
// Commit checks in checked builds: a write can only overrun a bound its
// caller stated, never one it forgot. The room is the string's own, so the
// reply is taken without a copy.
class Buffer {
 public:
  explicit Buffer(size_t capacity) : bytes_(capacity, '\0') {}

  void Put(char byte) {
    *Room(1) = byte;
    ++size_;
  }
  void Put(const char* bytes, size_t count) {
    std::memcpy(Room(count), bytes, count);
    size_ += count;
  }
  template <size_t N>
  void Put(const char (&literal)[N]) {
    Put(literal, N - 1);
  }
  // Appends a copy of `count` bytes of this buffer from `offset`.
  void PutCopy(size_t offset, size_t count) {
    assert(offset + count <= size_);
    char* out = Room(count);  // may move the bytes
    std::memcpy(out, bytes_.data() + offset, count);
    size_ += count;
  }
  // Where the last byte written was a ",", writes `byte` over it.
  void ReplaceLast(char byte) {
    assert(size_ > 0 && bytes_[size_ - 1] == ',');
    bytes_[size_ - 1] = byte;
  }

  // Room for `count` more bytes, for many small pieces written through a
  // cursor kept in a local variable (which a byte written through it
  // cannot change): write at most `count` bytes from the pointer returned,
  // then hand the end back to Commit before any other call.
  char* Room(size_t count) {
    if (bytes_.size() - size_ < count) {
      bytes_.resize(std::max(bytes_.size() * 2, size_ + count));
    }
    limit_ = size_ + count;
    return bytes_.data() + size_;
  }
  void Commit(const char* end) {
    assert(end >= bytes_.data() + size_ && end <= bytes_.data() + limit_);
    size_ = static_cast<size_t>(end - bytes_.data());
  }

  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  std::string Take() {
    bytes_.resize(size_);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;  // its size is the room made
  size_t size_ = 0;
  size_t limit_ = 0;  // the end of the last room asked for
};

// Writes the escape of a byte that JSON escapes at `out`; returns the end.
char* PutEscape(unsigned char byte, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  *out++ = '\\';
  switch (byte) {
    case '"':
      *out++ = '"';
      break;
    case '\\':
      *out++ = '\\';
      break;
    case '\b':
      *out++ = 'b';
      break;
    case '\f':
      *out++ = 'f';
      break;
    case '\n':
      *out++ = 'n';
      break;
    case '\r':
      *out++ = 'r';
      break;
    case '\t':
      *out++ = 't';
      break;
    default:
      std::memcpy(out, "u00", 3);
      out[3] = kHex[byte >> 4];
      out[4] = kHex[byte & 0xF];
      out += 5;
  }
  return out;
}

// A byte of a JSON string at `out`, escaped if it must be.
inline char* PutEscaped(char c, char* out) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != '"' && byte != '\\') {
    *out = c;
    return out + 1;
  }
  return PutEscape(byte, out);
}

// The longest escape of one byte, \u00XX.
constexpr size_t kLongestEscape = 6;

// Whether any byte of the word is below 0x20, a double quote or a
// backslash; each test is exact for "any byte" (borrows only reach bytes
// above one that matches).
bool MayNeedEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  return (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHighs;
}

// Eight bytes at a time, copied as a word when none needs an escape; the
// strings are short, and calls to memcpy would cost more than the copy.
// Room is made for the bytes as they are, and for the worst case of the
// rest only once an escape turns up.
void PutString(std::string_view s, Buffer* buffer) {
  char* out = buffer->Room(s.size() + 2);
  *out++ = '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  bool roomy = false;
  auto make_room = [&] {
    if (roomy) return;
    buffer->Commit(out);
    out = buffer->Room(static_cast<size_t>(end - p) * kLongestEscape + 1);
    roomy = true;
  };
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if (!MayNeedEscape(word)) {
      std::memcpy(out, &word, sizeof(word));
      out += sizeof(word);
      continue;
    }
    make_room();
    for (int k = 0; k < 8; ++k) out = PutEscaped(p[k], out);
  }
  for (; p < end; ++p) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      *out++ = *p;
    } else {
      make_room();
      out = PutEscape(byte, out);
    }
  }
  *out++ = '"';
  buffer->Commit(out);
}

void PutUnsigned(unsigned int value, Buffer* out) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out->Put(digits, end - digits);
}

// "[e0,e1,...]", each element written by `element(i, out)`, or "null".
template <typename Element>
void PutList(size_t count, Buffer* out, Element element) {
  if (count == 0) {
    out->Put("null");
    return;
  }
  out->Put('[');
  for (size_t i = 0; i < count; ++i) {
    element(i, out);
    out->Put(',');
  }
  out->ReplaceLast(']');
}

// A list of `count` integers that are all 0 but perhaps the first, which
// is `first` (0 or 1): "[f,0,0,...]", or "null". Written by the block,
// the common case of the candidate-type and confidence lists.
void PutFlags(size_t count, int first, Buffer* out) {
  static const std::string kZeros = [] {
    std::string zeros;
    for (int i = 0; i < 256; ++i) zeros += "0,";
    return zeros;
  }();
  if (count == 0) {
    out->Put("null");
    return;
  }
  out->Put('[');
  out->Put(static_cast<char>('0' + first));
  out->Put(',');
  for (size_t left = 2 * (count - 1); left > 0;) {
    const size_t piece = std::min(left, kZeros.size());
    out->Put(kZeros.data(), piece);
    left -= piece;
  }
  out->ReplaceLast(']');
}

}  // namespace

std::string Error(std::string_view message) {
  Buffer out(message.size() + 16);
  out.Put("[\"");
  out.Put(kResponseError);
  out.Put("\",");
  PutString(message, &out);
  out.Put("]\n");
  return out.Take();
}

// Written list by list into one string; the matched lengths appear twice
// and are written once, then copied from the reply itself.
std::string Success(std::string_view text,
                    const std::vector<Candidate>& candidates,
                    Annotations annotations) {
  const size_t count = candidates.size();
  size_t size = text.size() + 128;
  for (const Candidate& candidate : candidates) {
    size += candidate.text.size() + candidate.annotation.size() + 40;
  }
  Buffer out(size);
  out.Put("[\"");
  out.Put(kResponseSuccess);
  out.Put("\",[[");
  PutString(text, &out);
  out.Put(',');
  PutList(count, &out, [&candidates](size_t i, Buffer* list) {
    PutString(candidates[i].text, list);
  });
  out.Put(',');
  const size_t lengths_at = out.size();
  PutList(count, &out, [&candidates](size_t i, Buffer* list) {
    PutUnsigned(candidates[i].matched_length, list);
  });
  const size_t lengths_size = out.size() - lengths_at;
  out.Put(",{");
  if (annotations == Annotations::kListed) {
    out.Put("\"annotation\":");
    PutList(count, &out, [&candidates](size_t i, Buffer* list) {
      PutString(candidates[i].annotation, list);
    });
    out.Put(',');
  }
  out.Put("\"candidate_type\":");
  PutFlags(count, 0, &out);
  out.Put(",\"is_confident\":");
  const bool flags =
      count == 0 ||
      ((candidates[0].is_confident == 0 || candidates[0].is_confident == 1) &&
       std::all_of(candidates.begin() + 1, candidates.end(),
                   [](const Candidate& candidate) {
                     return candidate.is_confident == 0;
                   }));
  if (flags) {
    PutFlags(count, count == 0 ? 0 : candidates[0].is_confident, &out);
  } else {
    PutList(count, &out, [&candidates](size_t i, Buffer* list) {
      const std::string digits = std::to_string(candidates[i].is_confident);
      list->Put(digits.data(), digits.size());
    });
  }
  out.Put(",\"matched_length\":");
  out.PutCopy(lengths_at, lengths_size);
  out.Put("}]]]\n");
  return out.Take();
}

std::string Phrase(const std::vector<Segment>& segments) {
  size_t size = 32;
  for (const Segment& segment : segments) {
    size += segment.reading.size() + 8;
    for (std::string_view candidate : segment.candidates) {
      size += candidate.size() + 3;
    }
  }
  Buffer out(size);
  out.Put("[\"");
  out.Put(kResponseSuccess);
  out.Put("\",[");
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) out.Put(',');
    out.Put('[');
    PutString(segments[i].reading, &out);
    out.Put(",[");
    const std::vector<std::string_view>& candidates = segments[i].candidates;
    for (size_t k = 0; k < candidates.size(); ++k) {
      if (k != 0) {
        out.Put(',');
      }
      PutString(candidates[k], &out);
    }
    out.Put("]]");
  }
  out.Put("]]\n");
  return out.Take();
}

}  // namespace reply
