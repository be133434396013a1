// Conversion: Hanja and symbols for one attached field. F9 (or the Hanja
// key, or openCandidates()) asks the engine for the candidates of the
// selection, or else of the Hangul word that ends at the caret, and opens
// the candidate window at the caret; a pick replaces the characters it
// matched.
//
// The engine answers later, so keys typed between F9 and the window are
// held, as a desktop input method (which answers at once) would have read
// them: once the window opens they go to it in order (F9 then 3 picks the
// third candidate), and a key the window does not take, or every key when
// no window opens, goes on to the text as if typed then.
//
// Shift+F9 converts a whole phrase instead (phrase_conversion.js); its
// keys are held the same way.
//
// The owner (the controller of ime.js) lends what the conversion needs:
//   field, client, app, dictionary, overlay, keys, hangul
//                     as the controller holds them
//   enqueue(action)   runs `action` in turn after the keys typed before
//   finish()          ends the syllable in progress
//   fieldKey(event)   does what a key does in the text, in turn
//   changed(), notice(message)

import {candidateItems} from './candidate_window.js';
import {hangulWordStart} from './composer.js';
import {addMeanings} from './meanings.js';
import {parseResult} from './engine_client.js';
import {PhraseConversion} from './phrase_conversion.js';
import {editorTurn, replayOf} from './replay.js';

// Only prefixes of the text are matched and readings are short, so a long
// selection is cut after this many characters: the request then stays well
// inside the server's message limit, and the candidates are the same.
const kMaxConvertedChars = 64;

// The end of the first kMaxConvertedChars characters of text[start, end),
// never inside a surrogate pair.
function prefixEnd(text, start, end) {
  let cut = start;
  for (let n = 0; n < kMaxConvertedChars && cut < end; n++) {
    cut += text.codePointAt(cut) > 0xffff ? 2 : 1;
  }
  return Math.min(cut, end);
}

// Held in place of a key: a toggle that has no keydown of its own to hold
// (Right Alt toggles on its release).
const kToggle = Object.freeze({toggle: true});

// Keys a candidate window takes that have no default action to do again
// later: held so that they reach the window. (Tab is not: it leaves the
// field at once, and no window opens.)
const kWindowKeys = new Set(['Escape', 'Insert']);

export class Conversion {
  constructor(owner) {
    this.owner = owner;
    // What the open window converts: {start, end, word}, or null.
    this.target = null;
    // Keys held while a request is out (null when none is), and the
    // number of requests out (openCandidates() called twice makes two; a
    // second F9 is a held key).
    this.held = null;
    this.requests = 0;
    // Bumped by cancel(): a reply for an older generation opens nothing.
    this.generation = 0;
    this.phrase = new PhraseConversion(this);
  }

  get window() {
    return this.owner.overlay.candidates;
  }

  get isOpen() {
    return this.window.isOpen;
  }

  // The word of the open window (the reading "add a word" starts with).
  get word() {
    return this.target?.word;
  }

  // Asks for candidates, in turn after the keys typed before.
  request() {
    this.hold(() => this.show());
  }

  // Converts the phrase before the caret, or the selection, in turn.
  requestPhrase() {
    this.hold(async () => {
      this.close();
      await this.finishSyllable();
      const generation = this.generation;
      await this.phrase.convert(() => generation === this.generation);
    });
  }

  // Runs `job` in turn, holding the keys typed until it is done.
  hold(job) {
    this.requests++;
    this.held ??= [];
    const generation = this.generation;
    this.owner.enqueue(async () => {
      try {
        if (generation === this.generation) await job();
      } finally {
        if (--this.requests === 0) this.release();
      }
    });
  }

  // The first look at a keydown. True when the conversion took it: held
  // while a request is out, or done by the open window. A key the window
  // does not take is the field's (false), and closes the window unless it
  // is a modifier alone.
  takeKey(event) {
    if (this.held) {
      if (!this.holds(event)) return false;
      event.preventDefault();
      this.held.push(event);
      return true;
    }
    if (this.phrase.isActive) {
      if (!this.phrase.takeKey(event)) return false;
      event.preventDefault();
      return true;
    }
    if (!this.isOpen) return false;
    if (this.window.handleKey(event) === 'handled') {
      event.preventDefault();
      this.owner.changed();
      return true;
    }
    // A modifier alone (Shift before Shift+Space, say) leaves it open.
    if (this.peek(event).type === 'none') return false;
    this.close();
    this.owner.changed();
    return false;
  }

  // What the key would do in the text (keys.js), with nothing changed.
  peek(event) {
    return this.owner.keys.peek(event, {hangul: this.owner.hangul});
  }

  // Whether a key typed while waiting is held. Modifiers alone, the
  // system input method's keys, and shortcuts that cannot be done again
  // later (paste, say) go on at once.
  holds(event) {
    const action = this.peek(event);
    if (action.type === 'none') return false;
    if (action.type !== 'finish' || kWindowKeys.has(event.key)) return true;
    return Boolean(replayOf(event));
  }

  // A Hangul/Latin toggle while keys are held: done in turn after them.
  // False when no key is held.
  holdToggle() {
    if (!this.held) return false;
    this.held.push(kToggle);
    return true;
  }

  // The held keys, in order: to the window while it is open and takes
  // them, then to the text. A held F9 that finds no window open asks
  // again, and the keys after it are held for that request. A held toggle
  // closes the window, as a toggle key typed then would have.
  release() {
    const held = this.held ?? [];
    this.held = null;
    for (let k = 0; k < held.length; k++) {
      if (this.held) {
        this.held.push(...held.slice(k));
        break;
      }
      const event = held[k];
      if (event === kToggle) {
        this.close();
        this.owner.setHangul(!this.owner.hangul);
        continue;
      }
      if (this.phrase.isActive) {
        if (this.phrase.takeKey(event)) continue;
      } else if (this.isOpen) {
        if (this.window.handleKey(event) === 'handled') continue;
        this.close();
      }
      this.owner.fieldKey(event);
    }
    this.owner.changed();
  }

  // A click or the focus leaving: no window opens for a request out,
  // and an open one closes.
  cancel() {
    this.generation++;
    this.close();
  }

  close() {
    this.window.close();
    this.target = null;
    // A phrase converted is kept when the person moves on.
    this.phrase.keep();
  }

  // Ends the syllable in progress before its text is read.
  async finishSyllable() {
    if (!this.owner.composing) return;
    this.owner.finish();
    // An editor that renders its model later (React's) shows the
    // syllable only after a turn of the event loop.
    await editorTurn();
  }

  // Asks for the candidates of the selection, or else of the Hangul word
  // that ends at the caret, and opens the window at the caret. The engine
  // matches prefixes of the text, longest first, so in "한국은" the
  // candidates are those of 한국은, 한국 and 한; a pick replaces the
  // characters it matched and leaves the rest (은) as it was.
  async show() {
    const {field, client, app, dictionary, overlay} = this.owner;
    await this.finishSyllable();
    const text = field.text();
    const {end} = field.selection();
    let {start} = field.selection();
    if (start === end) start = hangulWordStart(text, end);
    const word = text.slice(start, prefixEnd(text, start, end));
    if (!word) {
      this.owner.notice(
        '커서 앞에 바꿀 한글이 없습니다. No Hangul before the caret.',
      );
      return;
    }
    const generation = this.generation;
    const result = parseResult(await client.request({app, text: word, num: 0}));
    if (!result) {
      this.owner.notice(`엔진 오류 Engine error: “${word}”`);
      return;
    }
    // The person's picks and own words reorder and add to the engine's.
    let shown = result;
    if (dictionary) {
      await dictionary.ready;
      const merged = dictionary.merge(
        word,
        result.candidates.map((value, k) => ({
          value,
          annotation: result.annotations[k] || '',
          length: result.lengths[k],
        })),
      );
      shown = {
        candidates: merged.map((item) => item.value),
        lengths: merged.map((item) => item.length),
        annotations: merged.map((item) => item.annotation),
      };
    }
    if (generation !== this.generation) return;
    if (shown.candidates.length === 0) {
      this.owner.notice(
        `“${word}”의 한자·기호가 없습니다. No candidates for “${word}”.`,
      );
      if (!dictionary) return;
    }
    this.target = {start, end, word};
    const items = candidateItems(word, shown);
    overlay.show();
    overlay.openCandidates(
      items,
      `“${word}” 후보 Candidates for “${word}”`,
      field.rect(end),
    );
    this.owner.changed();
    // A single Hanja stands for the word's first syllable. The keys held
    // for the window need not wait for these.
    const syllable = Array.from(word)[0];
    addMeanings(items, () => syllable).then((changed) => {
      if (changed && this.window.items === items) this.window.render();
    });
  }

  // The window's choice: replaces what it matched, if the text there is
  // still the word.
  pick(item) {
    if (this.phrase.isActive) {
      this.phrase.pick(item);
      return;
    }
    const target = this.target;
    this.target = null;
    if (!target) return;
    const {field, dictionary} = this.owner;
    const {start, word} = target;
    if (field.text().slice(start, start + word.length) !== word) return;
    field.replace({start, end: start + item.replaced}, item.value, true);
    dictionary?.picked(word.slice(0, item.replaced), item.value);
    this.owner.changed();
  }

  // Keeps the open window at the caret (after a scroll, a resize, a page).
  place() {
    this.phrase.place();
    if (this.isOpen && this.target) {
      this.owner.overlay.placeCandidates(
        this.owner.field.rect(this.target.end),
      );
    }
  }
}
