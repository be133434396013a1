// Composition: the syllable in progress in one attached field. Each
// Latin key is sent with the keys before it (composer.js has the design),
// and the reply becomes an edit of the field: text committed before the
// caret, and the preedit, the last character, still open to change.
//
// The owner (the controller of ime.js) lends field, client, app,
// finish(), notice(message), revealCaret() and render(); its finish()
// calls finish() here.

import {Composer} from './composer.js';
import {parseResult} from './engine_client.js';

export class Composition {
  constructor(owner) {
    this.owner = owner;
    this.composer = new Composer();
    // Where the preedit is in the field ({start, end}), or null.
    this.range = null;
  }

  get composing() {
    return this.composer.composing;
  }

  finish() {
    this.composer.finish();
    this.range = null;
  }

  // The range the next edit replaces: the preedit, as long as the field
  // still holds it there, else the selection the key was typed over
  // (`at`, or the one now).
  target(at) {
    const {field} = this.owner;
    if (this.range) {
      const {start, end} = this.range;
      if (field.text().slice(start, end) === this.composer.preedit) {
        return this.range;
      }
      this.owner.finish();  // the page changed the text under the syllable
    }
    return at || field.selection();
  }

  // Replaces `range` (from target()) with `text`; a new composition is an
  // undo step of its own.
  replace(range, text) {
    return this.owner.field.replace(range, text, range !== this.range);
  }

  request(run) {
    const {client, app} = this.owner;
    return client.request({app, text: run, num: 0});
  }

  // Adds the Latin `key`, typed over the selection `at` (or null: the
  // selection when its turn comes).
  async type(key, at) {
    const range = this.target(at);
    const run = this.composer.keysWith(key);
    let reply;
    try {
      reply = await this.request(run);
    } catch (error) {
      // Without the engine the key goes in as it is, rather than lost.
      const place = range === this.range
          ? {start: range.end, end: range.end} : range;
      this.owner.finish();
      this.owner.field.replace(place, key, true);
      throw error;
    }
    this.apply(range, run, reply);
  }

  // Takes back the last key of the syllable, or deletes as Backspace
  // does when there is none.
  async backspace() {
    const {field} = this.owner;
    if (!this.composer.composing) {
      const range = field.selection();
      if (range.start === range.end) {
        if (range.start === 0) return;
        const low = field.text().charCodeAt(range.start - 1);
        range.start -= low >= 0xdc00 && low <= 0xdfff && range.start >= 2 ? 2 : 1;
      }
      field.replace(range, '', true);
      return;
    }
    const range = this.target(null);
    if (!this.composer.composing) return;
    const run = this.composer.keysWithoutLast();
    if (!run) {
      this.composer.erase();
      this.replace(range, '');
      this.range = null;
      this.owner.render();
      return;
    }
    this.apply(range, run, await this.request(run));
  }

  apply(range, run, reply) {
    const result = parseResult(reply);
    if (!result) {
      this.owner.finish();
      this.owner.notice(`엔진 오류 Engine error: ${JSON.stringify(reply)}`);
      return;
    }
    const {text, preedit} =
        this.composer.accept(run, result.candidates, result.lengths);
    const placed = this.replace(range, text);
    this.range = preedit
        ? {start: placed.end - preedit.length, end: placed.end} : null;
    this.owner.revealCaret();
    this.owner.render();
  }
}
