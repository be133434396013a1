// The words that the phrase converter's lattice is made of: what each is,
// what it costs, and how the entries of one reading are read from the
// phrase table (phrase_table.h).
#ifndef PHRASE_LATTICE_WORDS_H_
#define PHRASE_LATTICE_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace lattice_words {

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
  double root = 8.0;         // the root of an "X하다" verb, before its 하다
  double ending = 2.0;       // an ending or a particle
  double ending_per_syllable = 1.0;
  double unknown = 20.0;       // a syllable no entry covers
  double user = 7.0;           // a word of the person's own
  double dangling_stem = 6.0;  // a stem that ends the run
  double after_ending = 4.0;   // a word that follows an ending in a run
  double single_after_native = 5.0;
  // A form of 하다 or 되다 right after a Hanja word or root: the verb made
  // of that word (分明하지, 制定되고), in place of a stem's cost.
  double verbal = 2.0;
  // A one-syllable native word right after a Hanja word in one run: rarely
  // meant, where one Hanja is (狀態下에서, 工作物等의).
  double native_after_hanja = 4.0;
  double particle_after_particle = 3.0;
  double suffix = 8.0;  // one Hanja as the suffix of a Hanja word
};
inline constexpr Costs kCosts;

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
  // The Hanja of a one-syllable reading that a Hanja word takes as its
  // suffix (使用者, 財産上), if any.
  std::string_view suffix;
  bool counter = false;  // of the closed list of formal writing's
};

// Reads the entries of one reading of `syllables` syllables into `span`;
// returns false when no line of the table begins with `reading` at all, so
// no longer reading can match.
bool LookUp(std::string_view reading, size_t syllables, Span* span);

}  // namespace lattice_words

#endif  // PHRASE_LATTICE_WORDS_H_
