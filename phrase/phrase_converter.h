// Whole-phrase conversion: a text cut into words over a lattice of the
// phrase table's entries (phrase_table.h), each word with the engine's
// choice, Hanja or the reading itself.
#ifndef PHRASE_PHRASE_CONVERTER_H_
#define PHRASE_PHRASE_CONVERTER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace phrase_converter {

// A word of the person's own, or a Hanja they picked for a reading: it
// is chosen wherever its reading is a word of the best path, and a word of
// two syllables or more also competes as a word of its own, ahead of the
// table's. `reading` is Hangul syllables; any other reading is ignored.
struct UserWord {
  std::string reading;
  std::string word;
};

// One piece of the text: bytes [begin, end). A Hangul piece (`hangul`)
// is a run of precomposed syllables, and `choice` is the engine's choice
// for it: the reading itself where the piece stays in Hangul (native
// words, particles, endings, and the run of them that follows a word), or
// a Hanja word of the same length in syllables. Any other piece is a
// maximal run of text without Hangul syllables (spaces, punctuation,
// Latin, Hanja, bytes that are not UTF-8), and its `choice` is empty.
struct Piece {
  size_t begin = 0;
  size_t end = 0;
  bool hangul = false;
  std::string choice;
};

// The pieces of `text`, in order; joined they give `text` byte for byte.
// Any bytes are accepted; an empty text has no piece. Work is linear in
// the length: each syllable looks up at most a fixed number of readings
// that start at it.
//
// Example: "국가는 법률로 정한다" gives 국가 (國家), 는, " ", 법률 (法律),
// 로, " ", 정 (定 or another Hanja of 정), 한다.
std::vector<Piece> Convert(std::string_view text,
                           const std::vector<UserWord>& user_words);

}  // namespace phrase_converter

#endif  // PHRASE_PHRASE_CONVERTER_H_
