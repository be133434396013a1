// Whole-phrase conversion in one field (Shift+F9, or Shift with the Hanja
// key, or convertPhrase()): the selection, or else the text from the
// line's start to the caret, is replaced at once by the engine's choice
// (phrase.js), as one edit. The converted words then stay current until
// the person moves on:
//
//   ← →          the previous or next converted word (past the last, the
//                key is the field's and the conversion is kept)
//   ↑ ↓, 1-9     another candidate for the current word, in the text at
//                once; the window at the word shows its candidates and
//                their meanings, and a click picks too
//   Enter        keeps the conversion
//   Esc          puts the Hangul back
//   any other    keeps the conversion, and is the field's key
//
// Keeping it learns the words the person changed, as a pick in the
// candidate window is learned. The owner is the field's Conversion, which
// holds the keys typed before the engine's reply and lends the
// controller's field, client, app, dictionary and overlay.

import {kPageSize} from './candidate_window.js';
import {isHangul} from './composer.js';
import {parseResult} from './engine_client.js';
import {addMeanings} from './meanings.js';
import {phraseRequest, PhraseSession} from './phrase.js';
import {editorTurn} from './replay.js';

// A longer text is converted from this many characters before its end: the
// request stays well inside the server's message limit.
const kMaxPhraseChars = 2000;

const kModifierKeys = new Set([
  'Shift',
  'Control',
  'Alt',
  'AltGraph',
  'Meta',
  'CapsLock',
]);

// The start of what Shift+F9 converts when nothing is selected: the
// line's start, at most kMaxPhraseChars back, never inside a surrogate
// pair.
export function phraseStart(text, caret) {
  let start = Math.max(text.lastIndexOf('\n', caret - 1) + 1, 0);
  if (caret - start > kMaxPhraseChars) {
    start = caret - kMaxPhraseChars;
    const unit = text.charCodeAt(start);
    if (unit >= 0xdc00 && unit <= 0xdfff) start++;
  }
  return start;
}

export class PhraseConversion {
  constructor(conversion) {
    this.conversion = conversion;
    // {session, start}: the converted words and where they begin in the
    // field's text; null when no conversion is current.
    this.active = null;
  }

  get owner() {
    return this.conversion.owner;
  }

  get window() {
    return this.owner.overlay.candidates;
  }

  get isActive() {
    return this.active !== null;
  }

  // Converts the selection or the line before the caret. `current()` says
  // whether the request still holds when the reply is in.
  async convert(current) {
    const {field, client, dictionary} = this.owner;
    const text = field.text();
    const selection = field.selection();
    const end = selection.end;
    const start =
      selection.start === end
        ? phraseStart(text, end)
        : Math.max(selection.start, end - kMaxPhraseChars);
    const original = text.slice(start, end);
    if (![...original].some(isHangul)) {
      this.owner.notice('바꿀 한글이 없습니다. No Hangul to convert.');
      return;
    }
    if (dictionary) await dictionary.ready;
    const entries = dictionary ? dictionary.entriesIn(original) : [];
    const reply = await client.request(phraseRequest(original, entries));
    let session;
    try {
      session = new PhraseSession(reply);
    } catch {
      this.owner.notice(`엔진 오류 Engine error: ${JSON.stringify(reply)}`);
      return;
    }
    if (!current()) return;
    // The page changed the text meanwhile: nothing is replaced.
    if (field.text().slice(start, end) !== original) return;
    if (session.current < 0) {
      this.owner.notice(
        `“${original}”의 한자가 없습니다. No Hanja for “${original}”.`,
      );
      return;
    }
    const converted = session.text();
    if (converted !== original) {
      field.replace({start, end}, converted, true);
      // An editor that took the edit over shows it later: the keys held
      // meanwhile act on it then.
      await editorTurn();
    }
    this.active = {session, start};
    this.showWord();
    this.owner.changed();
  }

  // The first look at a keydown while a conversion is current. True when
  // it took the key.
  takeKey(event) {
    if (!this.active) return false;
    if (kModifierKeys.has(event.key)) return false;
    const {session} = this.active;
    const modified =
      event.shiftKey || event.ctrlKey || event.altKey || event.metaKey;
    const digit = /^(Digit|Numpad)([1-9])$/.exec(event.code);
    if (digit && !modified) {
      const page = Math.floor(this.window.active / kPageSize);
      const index = page * kPageSize + Number(digit[2]) - 1;
      if (index < session.candidates().list.length) {
        this.change(() => session.pick(index));
        if (this.active && session.next()) this.showWord();
      }
      return true;
    }
    switch (modified ? '' : event.key) {
      case 'ArrowLeft':
      case 'ArrowRight':
        if (session.move(event.key === 'ArrowRight' ? 1 : -1)) {
          this.showWord();
          return true;
        }
        break;
      case 'ArrowUp':
      case 'ArrowDown':
        this.change(() => session.choose(event.key === 'ArrowDown' ? 1 : -1));
        return true;
      case 'Enter':
        this.keep();
        return true;
      case 'Escape':
        this.restore();
        return true;
    }
    this.keep();
    return false;
  }

  // A candidate of the window, clicked.
  pick(item) {
    if (!this.active) return;
    const {session} = this.active;
    this.change(() => session.pick(item.index));
    if (this.active) this.showWord();
  }

  // Changes the current word in the session with `apply` at once, and in
  // the text in turn.
  change(apply) {
    const {session, start} = this.active;
    const before = session.span();
    const old = this.currentValue();
    apply();
    this.window.move(session.candidates().chosen);
    this.owner.changed();
    const value = this.currentValue();
    if (value === old) return;
    this.edit(
      {start: start + before.start, end: start + before.end},
      old,
      value,
    );
  }

  // Replaces `old` at `range` with `value`, in turn after the keys and
  // edits before, if the text there is still `old`; else the page changed
  // it, and the conversion ends. The caret stays where it was, even in an
  // editor that took the edit over and put it after its own insertion.
  edit(range, old, value) {
    const active = this.active;
    this.owner.enqueue(async () => {
      const {field} = this.owner;
      if (field.text().slice(range.start, range.end) !== old) {
        if (this.active === active) this.end();
        return;
      }
      const {start, end} = field.selection();
      const moved = (offset) =>
        offset >= range.end ? offset + value.length - old.length : offset;
      field.replace(range, value);
      await editorTurn();
      field.select(moved(start), moved(end));
    });
  }

  currentValue() {
    const {list, chosen} = this.active.session.candidates();
    return list[chosen];
  }

  // Opens the window on the current word, at its start; its meanings
  // follow from a Hanja request for its reading.
  showWord() {
    const {session, start} = this.active;
    const {field, overlay} = this.owner;
    const {list, chosen} = session.candidates();
    const reading = session.segments[session.current].reading;
    const items = list.map((value, index) => ({
      value,
      annotation: value === reading ? '한글 Hangul' : '',
      reading: '',
      replaced: 0,
      index,
    }));
    overlay.show();
    overlay.openCandidates(
      items,
      `“${reading}” 후보 Candidates for “${reading}”`,
      field.rect(start + session.span().start),
    );
    this.window.move(chosen);
    this.annotate(reading, items);
  }

  async annotate(reading, items) {
    const {client, app} = this.owner;
    let result;
    try {
      result = parseResult(await client.request({app, text: reading, num: 0}));
    } catch {
      return; // the words stay without their meanings
    }
    if (result) {
      const length = Array.from(reading).length;
      const meanings = new Map();
      result.candidates.forEach((value, k) => {
        if (result.lengths[k] === length && !meanings.has(value)) {
          meanings.set(value, result.annotations[k] || '');
        }
      });
      for (const item of items) {
        if (!item.annotation) item.annotation = meanings.get(item.value) || '';
      }
    }
    await addMeanings(items, () => reading);
    if (this.window.items === items) this.window.render();
  }

  // Keeps the conversion: the words the person changed are learned.
  keep() {
    if (!this.active) return;
    const {dictionary} = this.owner;
    for (const {reading, value} of this.active.session.picks()) {
      if (value !== reading) dictionary?.picked(reading, value);
    }
    this.end();
  }

  // Puts the Hangul back, if the text there is still the conversion.
  restore() {
    const {session, start} = this.active;
    const converted = session.text();
    this.end();
    this.edit(
      {start, end: start + converted.length},
      converted,
      session.original(),
    );
  }

  end() {
    this.active = null;
    this.window.close();
    this.owner.changed();
  }

  // Keeps the window at the current word (after a scroll or a resize).
  place() {
    if (!this.active || !this.window.isOpen) return;
    const {session, start} = this.active;
    this.owner.overlay.placeCandidates(
      this.owner.field.rect(start + session.span().start),
    );
  }
}
