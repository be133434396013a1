#include "phrase/phrase_converter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "phrase/lattice_words.h"

namespace phrase_converter {
namespace {

using lattice_words::Arc;
using lattice_words::kCosts;
using lattice_words::kEnding;
using lattice_words::kForm;
using lattice_words::kHanja;
using lattice_words::Kind;
using lattice_words::kKinds;
using lattice_words::kNative;
using lattice_words::kParticle;
using lattice_words::kRoot;
using lattice_words::kStem;
using lattice_words::LookUp;
using lattice_words::Span;

// A precomposed syllable is three bytes in UTF-8.
constexpr size_t kSyllableBytes = 3;
// The longest reading looked up, in syllables.
constexpr size_t kMaxWord = 8;
// A run of syllables longer than this, with no space or other character,
// is converted in parts of this length, so that the lattice's memory stays
// bounded whatever the text; real text has spaces long before it.
constexpr size_t kMaxRun = 1024;

bool IsSyllableAt(std::string_view text, size_t at) {
  if (text.size() - at < kSyllableBytes) return false;
  const unsigned char b0 = text[at], b1 = text[at + 1], b2 = text[at + 2];
  if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || (b0 & 0xF0) != 0xE0) {
    return false;
  }
  const unsigned int c = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
  return c >= 0xAC00 && c <= 0xD7A3;
}

// Whether a word of `kind` may follow state `from` (a kind, or kKinds at
// the start of a run, which a particle or an ending may begin only when
// `attached`): a stem takes only endings, a merged form only endings and
// particles, an ending follows only a merged form or another ending, the
// root of an "X하다" verb takes only a form of 하다.
bool Follows(Kind kind, int from, bool attached, bool ha) {
  if (from == kKinds && (kind == kEnding || kind == kParticle)) {
    return attached;
  }
  if (from == kRoot) return (kind == kStem || kind == kForm) && ha;
  if (from == kStem) return kind == kEnding;
  // A merged form ends its word: what follows in the run is its ending or
  // a particle.
  if (from == kForm) return kind == kEnding || kind == kParticle;
  if (kind == kEnding) return from == kEnding || from == kForm;
  return true;
}

unsigned int SyllableAt(std::string_view text, size_t at) {
  return ((text[at] & 0x0F) << 12) | ((text[at + 1] & 0x3F) << 6) |
         (text[at + 2] & 0x3F);
}

// Whether the syllable at `at` is a form of 하다's stem: 하, 한, 함, 해,
// 했 and the like (initial ㅎ, vowel ㅏ or ㅐ).
bool IsHaForm(std::string_view text, size_t at) {
  const unsigned int c = SyllableAt(text, at);
  return c >= 0xD558 && c < 0xD558 + 2 * 28;
}

// The same for 되다: 돼, 됐, 되, 된, 될, 됨 (initial ㄷ, vowel ㅙ or ㅚ).
bool IsDoeForm(std::string_view text, size_t at) {
  const unsigned int c = SyllableAt(text, at);
  return c >= 0xB3FC && c < 0xB3FC + 2 * 28;
}

// The person's word for `reading`, or null.
const UserWord* FindUserWord(const std::vector<const UserWord*>& sorted,
                             std::string_view reading) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), reading,
                             [](const UserWord* word, std::string_view key) {
                               return std::string_view(word->reading) < key;
                             });
  return it != sorted.end() && (*it)->reading == reading ? *it : nullptr;
}

// Whether a word of the person's begins with `prefix`.
bool UserPrefix(const std::vector<const UserWord*>& sorted,
                std::string_view prefix) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), prefix,
                             [](const UserWord* word, std::string_view key) {
                               return std::string_view(word->reading) < key;
                             });
  return it != sorted.end() &&
         std::string_view((*it)->reading).substr(0, prefix.size()) == prefix;
}

// Converts one run of `count` syllables at `begin`, appending its pieces.
// `attached`: the run follows a character of the same word (a Hanja, a
// digit), so it may start with an ending.
void ConvertRun(std::string_view text, size_t begin, size_t count,
                bool attached, bool after_digit, bool before_digit,
                const std::vector<const UserWord*>& user_words,
                std::vector<Piece>* pieces) {
  struct Best {
    double cost = std::numeric_limits<double>::infinity();
    size_t from = 0;        // start syllable of the last word
    uint8_t from_kind = 0;  // the state before it
    std::string_view choice;
  };
  // best[i][k]: the cheapest path over the first i syllables whose last
  // word is of kind k. State kKinds at 0 is the start.
  std::vector<std::array<Best, kKinds + 1>> best(count + 1);
  best[0][kKinds].cost = 0;
  for (size_t i = 0; i < count; ++i) {
    bool reachable = false;
    for (const Best& state : best[i]) reachable |= std::isfinite(state.cost);
    if (!reachable) continue;
    for (size_t length = 1; length <= kMaxWord && i + length <= count;
         ++length) {
      const std::string_view reading =
          text.substr(begin + i * kSyllableBytes, length * kSyllableBytes);
      Span span;
      const bool more = LookUp(reading, length, &span);
      // A word of the person's own competes as a word; a pick for one
      // syllable only replaces the table's Hanja there, or every syllable
      // of that reading would turn into it.
      if (const UserWord* user = FindUserWord(user_words, reading)) {
        Arc& hanja = span.arcs[kHanja];
        if (length >= 2) hanja.cost = std::min(hanja.cost, kCosts.user);
        if (std::isfinite(hanja.cost)) hanja.choice = user->word;
        if (std::isfinite(span.arcs[kRoot].cost)) {
          span.arcs[kRoot].choice = user->word;
        }
      }
      // A counter after a number (1990年), an ordinal before one (第1):
      // as a one-syllable Hanja of the first rank, made likelier; one of
      // formal writing's counters cheaper than any particle there (12日에,
      // not 12 and the particle 일).
      const double next_to_number =
          span.counter ? kCosts.counter : kCosts.single - kCosts.next_to_number;
      if (length == 1 && i == 0 && after_digit && !span.after_number.empty()) {
        span.arcs[kHanja].cost = next_to_number;
        span.arcs[kHanja].choice = span.after_number;
      } else if (length == 1 && i + 1 == count && before_digit &&
                 !span.before_number.empty()) {
        span.arcs[kHanja].cost = next_to_number;
        span.arcs[kHanja].choice = span.before_number;
      }
      if (length == 1 && !std::isfinite(span.arcs[kNative].cost)) {
        span.arcs[kNative].cost = kCosts.unknown;
      }
      const size_t at = begin + i * kSyllableBytes;
      const bool ha = IsHaForm(text, at);
      const bool verbal = ha || IsDoeForm(text, at);
      for (int kind = 0; kind < kKinds; ++kind) {
        const Arc& arc = span.arcs[kind];
        if (!std::isfinite(arc.cost)) continue;
        for (int from = 0; from <= kKinds; ++from) {
          const Best& previous = best[i][from];
          if (!std::isfinite(previous.cost)) continue;
          if (!Follows(static_cast<Kind>(kind), from, attached, ha)) {
            continue;
          }
          const bool after_hanja = from == kHanja || from == kRoot;
          double cost = previous.cost;
          if (after_hanja && verbal && (kind == kStem || kind == kForm)) {
            cost += kCosts.verbal;
          } else {
            cost += arc.cost;
          }
          std::string_view choice = arc.choice;
          if (from == kHanja && length == 1) {
            if (kind == kNative) cost += kCosts.native_after_hanja;
            if (kind == kHanja && !span.suffix.empty()) {
              cost = previous.cost + std::min(arc.cost, kCosts.suffix);
              choice = span.suffix;
            }
          }
          if ((from == kEnding || from == kParticle) && kind != kEnding &&
              kind != kParticle) {
            cost += kCosts.after_ending;
          }
          // hunspell-ko lists the runs of particles that are used ("에서의",
          // "으로는") as particles of their own.
          if (from == kParticle && kind == kParticle) {
            cost += kCosts.particle_after_particle;
          }
          // One Hanja right after a native word or an unknown syllable is
          // rarely meant (깡총 is not 깡總).
          if (kind == kHanja && length == 1 && from == kNative) {
            cost += kCosts.single_after_native;
          }
          if ((kind == kStem || kind == kRoot) && i + length == count) {
            cost += kCosts.dangling_stem;
          }
          Best& next = best[i + length][kind];
          if (cost < next.cost) {
            next.cost = cost;
            next.from = i;
            next.from_kind = static_cast<uint8_t>(from);
            next.choice = choice;
          }
        }
      }
      if (!more && !UserPrefix(user_words, reading)) break;
    }
  }
  // Back from the cheapest end, then forward, merging neighbouring words
  // that stay in Hangul into one piece.
  struct Word {
    size_t from, to;
    bool hanja;
    std::string_view choice;
  };
  std::vector<Word> words;
  int kind = 0;
  for (int k = 1; k < kKinds; ++k) {
    if (k != kRoot && best[count][k].cost < best[count][kind].cost) kind = k;
  }
  for (size_t at = count; at > 0;) {
    const Best& state = best[at][kind];
    const bool hanja =
        (kind == kHanja || kind == kRoot) && !state.choice.empty();
    words.push_back({state.from, at, hanja, state.choice});
    at = state.from;
    kind = state.from_kind;
  }
  std::reverse(words.begin(), words.end());
  for (const Word& word : words) {
    const size_t from = begin + word.from * kSyllableBytes;
    const size_t to = begin + word.to * kSyllableBytes;
    if (!word.hanja && !pieces->empty() && pieces->back().hangul &&
        pieces->back().end == from &&
        pieces->back().choice ==
            text.substr(pieces->back().begin,
                        pieces->back().end - pieces->back().begin)) {
      pieces->back().end = to;
      pieces->back().choice.append(text.substr(from, to - from));
      continue;
    }
    Piece piece;
    piece.begin = from;
    piece.end = to;
    piece.hangul = true;
    piece.choice = word.hanja ? std::string(word.choice)
                              : std::string(text.substr(from, to - from));
    pieces->push_back(std::move(piece));
  }
}

}  // namespace

std::vector<Piece> Convert(std::string_view text,
                           const std::vector<UserWord>& user_words) {
  std::vector<const UserWord*> sorted;
  for (const UserWord& word : user_words) {
    bool hangul = !word.reading.empty() && !word.word.empty() &&
                  word.reading.size() % kSyllableBytes == 0;
    for (size_t at = 0; hangul && at < word.reading.size();
         at += kSyllableBytes) {
      hangul = IsSyllableAt(word.reading, at);
    }
    if (hangul) sorted.push_back(&word);
  }
  // The last of equal readings counts, as the later of two members does.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const UserWord* a, const UserWord* b) {
                     return a->reading < b->reading;
                   });
  std::vector<const UserWord*> unique;
  for (const UserWord* word : sorted) {
    if (!unique.empty() && unique.back()->reading == word->reading) {
      unique.back() = word;
    } else {
      unique.push_back(word);
    }
  }

  std::vector<Piece> pieces;
  size_t at = 0;
  while (at < text.size()) {
    if (IsSyllableAt(text, at)) {
      size_t end = at;
      while (IsSyllableAt(text, end)) end += kSyllableBytes;
      bool attached = false;
      if (at > 0) {
        // After a closing bracket or quote as after a Hanja or a digit:
        // the run goes on the word before it.
        attached = !std::isspace(static_cast<unsigned char>(text[at - 1]));
      }
      for (size_t part = at; part < end;) {
        const size_t count = std::min((end - part) / kSyllableBytes, kMaxRun);
        ConvertRun(text, part, count, attached || part != at,
                   part == at && at > 0 &&
                       std::isdigit(static_cast<unsigned char>(text[at - 1])),
                   part + count * kSyllableBytes == end && end < text.size() &&
                       std::isdigit(static_cast<unsigned char>(text[end])),
                   unique, &pieces);
        part += count * kSyllableBytes;
      }
      at = end;
      continue;
    }
    size_t end = at + 1;
    while (end < text.size() && !IsSyllableAt(text, end)) ++end;
    Piece piece;
    piece.begin = at;
    piece.end = end;
    pieces.push_back(std::move(piece));
    at = end;
  }
  return pieces;
}

}  // namespace phrase_converter
