/*
 * Converts the whole text with the person's words passed as user words, then fills one segment per
 * converted piece, with the candidates of each Hangul piece gathered from that piece's choice, the
 * words and `lookup`, and writes them with reply::Phrase.
 */
#include "engine/phrase_request.h"

#include <string_view>

#include "engine/reply.h"
#include "phrase/phrase_converter.h"

namespace phrase_request {

std::string Answer(const HanjaLookup& lookup, const std::string& text,
                   const std::vector<request::Word>& words) {
  std::vector<phrase_converter::UserWord> user_words;
  user_words.reserve(words.size());
  for (const request::Word& word : words) {
    user_words.push_back({word.reading, word.word});
  }
  const std::vector<phrase_converter::Piece> pieces =
      phrase_converter::Convert(text, user_words);

  // The person's word for each reading: the last given counts.
  std::vector<reply::Segment> segments(pieces.size());
  const std::string_view all(text);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const phrase_converter::Piece& piece = pieces[i];
    reply::Segment& segment = segments[i];
    // Piece offsets are byte positions in `text`; the reading and every candidate are views into
    // `text`, `pieces`, `words` or the tables, all alive until reply::Phrase returns.
    segment.reading = all.substr(piece.begin, piece.end - piece.begin);
    if (!piece.hangul) continue;
    std::vector<std::string_view>& list = segment.candidates;
    const std::string_view choice = piece.choice;
    list.push_back(choice);
    std::string_view own;
    for (const request::Word& word : words) {
      if (word.reading == segment.reading && !word.word.empty()) {
        own = word.word;
      }
    }
    // Only compared against `choice` and `own`, so a table value equal to either is skipped, as
    // with 國歌 in the test for a given word.
    if (!own.empty() && own != choice) list.push_back(own);
    for (const HanjaLookup::Range& range : lookup.Match(segment.reading)) {
      for (size_t k = range.first; k != range.last; ++k) {
        const std::string_view value = range.table->value(k);
        if (value != choice && value != own) list.push_back(value);
      }
    }
    // A piece left in Hangul already lists its reading as the choice; when nothing was added after
    // it, for example the particle 로, the list is cleared and the reply shows [].
    if (choice != segment.reading) {
      list.push_back(segment.reading);
    } else if (list.size() == 1) {
      list.clear();
    }
  }
  return reply::Phrase(segments);
}

}  // namespace phrase_request
