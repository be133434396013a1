#include "phrase/lattice_words.h"

#include <algorithm>
#include <cmath>

#include "phrase/phrase_table.h"

namespace lattice_words {
namespace {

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

}  // namespace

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
      case 'x':
        span->suffix = word;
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

}  // namespace lattice_words
