#include "phrase/phrase_converter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "phrase/phrase_table.h"

namespace phrase_converter {
namespace {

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

// What a word of the lattice is, and so what may follow it.
enum Kind : uint8_t {
  kHanja,   // a Hanja word, or one Hanja
  kNative,  // a native word, or an unknown syllable: stays in Hangul
  kRoot,  // one Hanja, the root of an "X하다" verb: a form of 하다 follows
  kStem,  // a verb stem: an ending must follow
  kForm,  // a verb stem merged with the start of an ending
  kEnding,    // a verb's ending: stays in Hangul
  kParticle,  // a particle, or a form of the copula: stays in Hangul
  kKinds
};

// Costs, as negative log-likelihoods of a sort: a path's cost is the sum
// of its words'. Set against the development set (phrase/testdata).
struct Costs {
  double hanja_base = 14.0;          // a Hanja word, before its frequency
  double hanja_per_log = 1.0;        // per natural log of its corpus count
  double hanja_count_floor = 80;     // counts at or below it are unattested
  double hanja_per_compound = 0.25;  // per natural log of compounds made
  double next_to_number = 6.0;       // less for one Hanja next to a digit
  double counter = 1.0;              // a counter of formal writing there
  double single = 15.5;              // one Hanja for one syllable
  double single_per_rank = 1.0;
  double native = 12.0;      // a word of hunspell-ko
  double native_one = 14.0;  // the same, one syllable long
  double stem = 10.5;        // a verb stem, bare or merged
  double root = 11.0;
  double ending = 2.0;  // an ending or a particle
  double ending_per_syllable = 1.0;
  double unknown = 20.0;       // a syllable no entry covers
  double user = 7.0;           // a word of the person's own
  double dangling_stem = 6.0;  // a stem that ends the run
  double after_ending = 4.0;   // a word that follows an ending in a run
  double single_after_native = 5.0;
};
constexpr Costs kCosts;

double HanjaCost(uint32_t score) {
  const double count = std::max<double>(score % 1000000, 1.0);
  const double over = std::max(0.0, std::log(count / kCosts.hanja_count_floor));
  // The score's class (its millions) is left out: it ranks unattested
  // words such as 牛李 with the commonest.
  return kCosts.hanja_base - kCosts.hanja_per_log * over;
}

// Which of a reading's homonyms is meant: the cost above, less a share for
// `compounds`, how many longer words of the list hold it. That a reading
// is a Hanja word at all is left to the cost above, so that a word common
// in compounds does not outweigh a native word or a particle.
double HomonymCost(uint32_t score, uint32_t compounds) {
  return HanjaCost(score) - kCosts.hanja_per_compound * std::log1p(compounds);
}

uint64_t ChoiceKey(uint32_t score) {
  return (static_cast<uint64_t>(score % 1000000) << 8) | (score / 1000000);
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

// Whether the syllable at `at` is a form of 하다's stem: 하, 한, 함, 해,
// 했 and the like (initial ㅎ, vowel ㅏ or ㅐ).
bool IsHaForm(std::string_view text, size_t at) {
  const unsigned int c = ((text[at] & 0x0F) << 12) |
                         ((text[at + 1] & 0x3F) << 6) | (text[at + 2] & 0x3F);
  return c >= 0xD558 && c < 0xD558 + 2 * 28;
}

// The start of the first line of table[lo, hi) that is not less than
// `key`, or hi; lo and hi are starts of lines (or the end).
size_t LowerBound(std::string_view table, size_t lo, size_t hi,
                  std::string_view key) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    size_t start = table.rfind('\n', mid);
    start = (start == std::string_view::npos || start < lo) ? lo : start + 1;
    if (start >= hi) {
      // mid fell in the last line of the range: probe from its start.
      start = lo;
    }
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    if (table.substr(start, end - start) < key) {
      lo = end + 1;
    } else {
      hi = start;
    }
  }
  return std::min(lo, table.size());
}

// The best word of each kind over one span, with its choice.
struct Arc {
  double cost = std::numeric_limits<double>::infinity();
  std::string_view choice;  // empty: the reading itself
};

struct Span {
  Arc arcs[kKinds];
  // The Hanja of a one-syllable reading that a number after, or before, it
  // takes.
  std::string_view after_number;
  std::string_view before_number;
  bool counter = false;  // of the closed list of formal writing's
};

// Reads the entries of one reading; returns false when no line of the
// table begins with `reading` at all, so no longer reading can match.
bool LookUp(std::string_view reading, size_t syllables, Span* span) {
  // The lines of the reading's first syllable.
  const unsigned int first =
      (((reading[0] & 0x0F) << 12) | ((reading[1] & 0x3F) << 6) |
       (reading[2] & 0x3F)) -
      0xAC00;
  const std::string_view table =
      phrase_table::Text().substr(0, phrase_table::kSyllableStarts[first + 1]);
  size_t at = LowerBound(table, phrase_table::kSyllableStarts[first],
                         table.size(), reading);
  if (at >= table.size() || table.compare(at, reading.size(), reading) != 0) {
    return false;
  }
  uint64_t best_key = 0;
  double best_choice = std::numeric_limits<double>::infinity();
  while (at < table.size() && table.compare(at, reading.size(), reading) == 0 &&
         at + reading.size() < table.size() &&
         table[at + reading.size()] == ':') {
    size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':', reading.size() + 1);
    if (colon == std::string_view::npos || colon + 1 >= line.size()) continue;
    const std::string_view word =
        line.substr(reading.size() + 1, colon - reading.size() - 1);
    const char tag = line[colon + 1];
    const std::string_view number = line.substr(colon + 2);
    // "S" or, for a Hanja word, "S+C".
    uint32_t value = 0, second = 0;
    bool plus = false;
    for (char digit : number) {
      if (digit == '+') {
        plus = true;
      } else {
        (plus ? second : value) = (plus ? second : value) * 10 + (digit - '0');
      }
    }
    Arc* arc = nullptr;
    double cost = 0;
    switch (tag) {
      case 'h': {
        // That the reading is a Hanja word costs what its commonest homonym
        // does; which homonym is meant takes the compounds into account.
        arc = &span->arcs[kHanja];
        arc->cost = std::min(arc->cost, HanjaCost(value));
        const double choice = HomonymCost(value, second);
        if (choice < best_choice ||
            (choice == best_choice && ChoiceKey(value) > best_key)) {
          best_choice = choice;
          best_key = ChoiceKey(value);
          arc->choice = word;
        }
        continue;
      }
      case 's':
        arc = &span->arcs[kHanja];
        cost = kCosts.single + kCosts.single_per_rank * value;
        break;
      case 'n':
        arc = &span->arcs[kNative];
        cost = syllables == 1 ? kCosts.native_one : kCosts.native;
        break;
      case 'v':
      case 'f':
        arc = &span->arcs[tag == 'v' ? kStem : kForm];
        cost = kCosts.stem;
        break;
      case 'a':
      case 'b':
      case 'c':
      case 'd':
        // Only next to a number; the caller decides. A counter of formal
        // writing ("c", "d") comes before anything else there.
        (tag == 'a' || tag == 'c' ? span->after_number : span->before_number) =
            word;
        span->counter = tag == 'c' || tag == 'd';
        continue;
      case 't':
        arc = &span->arcs[kRoot];
        cost = kCosts.root;
        break;
      case 'e':
      case 'p':
        arc = &span->arcs[tag == 'e' ? kEnding : kParticle];
        cost = kCosts.ending + kCosts.ending_per_syllable * syllables;
        break;
      default:
        continue;
    }
    if (cost < arc->cost) {
      arc->cost = cost;
      arc->choice = word;
    }
  }
  return true;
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
      for (int kind = 0; kind < kKinds; ++kind) {
        const Arc& arc = span.arcs[kind];
        if (!std::isfinite(arc.cost)) continue;
        for (int from = 0; from <= kKinds; ++from) {
          const Best& previous = best[i][from];
          if (!std::isfinite(previous.cost)) continue;
          if (!Follows(static_cast<Kind>(kind), from, attached,
                       IsHaForm(text, begin + i * kSyllableBytes))) {
            continue;
          }
          double cost = previous.cost + arc.cost;
          if ((from == kEnding || from == kParticle) && kind != kEnding &&
              kind != kParticle) {
            cost += kCosts.after_ending;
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
            next.choice = arc.choice;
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
