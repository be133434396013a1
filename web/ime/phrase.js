// Whole-phrase conversion (Shift+F9), the part with no DOM: the request for
// a text with the person's words for it, and the converted words of the
// reply as the person goes through them. The engine's reply is described
// in engine/PROTOCOL.md ("Phrase").
//
// Not wired into the key pipeline yet. A controller would, on Shift+F9
// (or Shift with the Hanja key): take the selection, or the text from the
// line's start to the caret; send phraseRequest(text, entries) through its
// EngineClient; make a PhraseSession of the reply; replace the text with
// session.text() as one edit through the field adapter; then map ← and →
// to previous()/next(), ↑ and ↓ (or the candidate window over
// session.candidates()) to choose(), Esc to replacing session.text() with
// session.original(), and learn session.picks() like any other pick.

// The request for `text`. `entries`: the person's words, each {reading,
// value, rank} (own words and picks alike; a greater rank is more recent).
// Only those whose reading occurs in the text are sent, the most recent
// for each reading, since the engine takes one word a reading.
export function phraseRequest(text, entries = []) {
  const latest = new Map();
  for (const entry of entries) {
    if (!entry.reading || !entry.value || !text.includes(entry.reading)) {
      continue;
    }
    const seen = latest.get(entry.reading);
    if (!seen || entry.rank > seen.rank) latest.set(entry.reading, entry);
  }
  const message = {app: 'ime', phrase: text};
  if (latest.size > 0) {
    message.words = [...latest.values()].map((e) => [e.reading, e.value]);
  }
  return message;
}

// The converted words of one phrase reply, and which of them the person is
// on. Segments with no candidate (spaces, punctuation, what stays Hangul
// with nothing else to offer) are passed over by next() and previous().
export class PhraseSession {
  // `reply`: the parsed reply, ["SUCCESS", [[reading, [candidate, ...]],
  // ...]]. Throws on any other.
  constructor(reply) {
    if (
      !Array.isArray(reply) ||
      reply[0] !== 'SUCCESS' ||
      !Array.isArray(reply[1])
    ) {
      throw new Error('not a phrase reply');
    }
    this.segments = reply[1].map(([reading, candidates]) => ({
      reading,
      candidates,
      choice: 0,
    }));
    this.current = this.segments.findIndex((s) => s.candidates.length > 0);
  }

  // The text as converted, with the choices made so far.
  text() {
    return this.segments.map(valueOf).join('');
  }

  // The text as it was before the conversion.
  original() {
    return this.segments.map((s) => s.reading).join('');
  }

  // Where segment `i` is in text(), in UTF-16 code units, as fields count
  // offsets: {start, end}.
  span(i = this.current) {
    let start = 0;
    for (let k = 0; k < i; ++k) start += valueOf(this.segments[k]).length;
    return {start, end: start + valueOf(this.segments[i]).length};
  }

  // The current word's candidates and which is chosen, for the window.
  candidates() {
    const segment = this.segments[this.current];
    return segment ? {list: segment.candidates, chosen: segment.choice} : null;
  }

  // Moves to the next (or previous) word with candidates; false at the end.
  next() {
    return this.move(1);
  }
  previous() {
    return this.move(-1);
  }
  move(step) {
    for (
      let i = this.current + step;
      i >= 0 && i < this.segments.length;
      i += step
    ) {
      if (this.segments[i].candidates.length > 0) {
        this.current = i;
        return true;
      }
    }
    return false;
  }

  // Changes the current word's choice by `step` through its list, round;
  // returns the new value, or null where there is no current word.
  choose(step) {
    const segment = this.segments[this.current];
    if (!segment) return null;
    const count = segment.candidates.length;
    segment.choice = (((segment.choice + step) % count) + count) % count;
    return valueOf(segment);
  }

  // Sets the current word's choice to candidate `index` of its list.
  pick(index) {
    const segment = this.segments[this.current];
    if (!segment || index < 0 || index >= segment.candidates.length) {
      return null;
    }
    segment.choice = index;
    return valueOf(segment);
  }

  // The words the person changed, to be learned as picks: {reading,
  // value}, value being a Hanja word or the reading itself.
  picks() {
    return this.segments
      .filter((s) => s.choice !== 0)
      .map((s) => ({reading: s.reading, value: valueOf(s)}));
  }
}

function valueOf(segment) {
  return segment.candidates.length > 0
    ? segment.candidates[segment.choice]
    : segment.reading;
}
