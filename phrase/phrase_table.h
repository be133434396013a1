// The phrase converter's word table, built into the program from Debian's
// hanja.txt, libhangul's word scores (data/freq-hanjaeo.txt) and
// hunspell-ko by make_phrase_table.
//
// One entry a line, "reading:word:tag\n", sorted bytewise by line, so that
// the entries of one reading are adjacent and a reading's prefix narrows
// them by binary search. The reading is precomposed Hangul syllables; the
// tag says what the entry is:
//
// | Tag | Word | Entry |
// |---|---|---|
// | `hS+C` | Hanja | a Hanja word of two syllables or more; S is its score
// in freq-hanjaeo.txt, class × 1,000,000 + count; C how many longer words of
// that list hold it | | `sR` | Hanja | one Hanja of a
// one-syllable reading; R its rank among the reading's candidates in hanja.txt,
// 0 first | | `t` | Hanja | the root of the Sino-Korean verb "X하다": the first
// Hanja of a one-syllable reading X whose gloss in hanja.txt reads "X할 X" (定,
// "정할 정"), or one of formal writing's (對 of 대하다) | | `n` | empty | a
// word of hunspell-ko other than a verb or adjective: noun, adverb, determiner,
// interjection | | `v` | empty | a verb or adjective stem, bare ("가지");
// Sino-Korean "X하다" verbs are left out | | `f` | empty | a stem as a suffix
// leaves it, the suffix's first sounds merged in
// ("가져", "진", "한") | | `e` | empty | an ending or particle, or a run of
// them, from hunspell-ko's suffixes ("를", "며", "으로서") |
//
// Besides these, "p" is a particle (a noun's suffix in hunspell-ko, and 히
// of an adverb); "a" to "d" are the Hanja a number takes after or before
// it; and "x" is the Hanja of a one-syllable reading that a Hanja word
// takes as its suffix: the one whose words in the score list that end in
// it count most ("자:者:x").
//
// Example lines: "가지:可知:h6000102+10", "가지::n", "가지::v", "며::e".
#ifndef PHRASE_PHRASE_TABLE_H_
#define PHRASE_PHRASE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace phrase_table {

// The table text, generated at build time; immutable.
extern const char kText[];
extern const size_t kTextSize;

// Where the lines of each first syllable start: those whose reading begins
// with U+AC00 + k are [kSyllableStarts[k], kSyllableStarts[k + 1]) of the
// text. A lookup searches that range only, so that it touches a page or
// two of the table rather than pages all over it.
constexpr size_t kSyllables = 11172;
extern const uint32_t kSyllableStarts[kSyllables + 1];

inline std::string_view Text() { return std::string_view(kText, kTextSize); }

}  // namespace phrase_table

#endif  // PHRASE_PHRASE_TABLE_H_
