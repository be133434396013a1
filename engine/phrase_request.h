// The answer to a phrase request: the text converted as a whole, each
// segment with its candidates (engine/PROTOCOL.md).
#ifndef ENGINE_PHRASE_REQUEST_H_
#define ENGINE_PHRASE_REQUEST_H_

#include <string>
#include <vector>

#include "dictionary/hanja_lookup.h"
#include "engine/request.h"

namespace phrase_request {

// The reply text for `text` and the person's `words`. Segments come from
// phrase_converter::Convert. A Hangul segment lists the engine's choice,
// then the person's word for the reading, then `lookup`'s entries for it
// in table order, then the reading itself where it is not the choice, each
// once; a segment that stays in Hangul with nothing else to offer, and any
// segment without Hangul, lists nothing. Work is linear in the text and
// in the entries listed.
std::string Answer(const HanjaLookup& lookup, const std::string& text,
                   const std::vector<request::Word>& words);

}  // namespace phrase_request

#endif  // ENGINE_PHRASE_REQUEST_H_
