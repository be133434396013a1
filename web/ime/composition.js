// Composition: the syllable in progress in one attached field. Each
// Latin key is sent with the keys before it (composer.js has the design);
// of the reply, the finished characters enter the field, and the syllable
// still open to change (the preedit) is drawn at the caret by the overlay,
// not written into the document.
//
// So the page and its editor see one ordinary insertion per finished
// syllable (or run of them), through the browser's editing path: their
// models never hold half-built syllables, each insertion is an undo step
// of whole text, and an autocomplete never fires on ㅎ, 하, 한 in turn.
// Around it the field gets the composition events a system input method
// sends (composition_events.js).
//
// The owner (the controller of ime.js) lends field, client, app, element,
// notice(message), revealCaret() and changed() (the state, preedit
// included, changed).

import {Composer} from './composer.js';
import {CompositionEvents} from './composition_events.js';
import {parseResult} from './engine_client.js';

export class Composition {
  constructor(owner) {
    this.owner = owner;
    this.composer = new Composer();
    this.events = new CompositionEvents(owner.element);
  }

  get composing() {
    return this.composer.composing;
  }

  setLayout(id) {
    this.composer.setLayout(id);
  }

  get preedit() {
    return this.composer.preedit;
  }

  // Ends the syllable: it enters the field as typed text. A field the
  // page removed meanwhile gets nothing (and nothing is thrown). True when
  // the page's editor took the insertion over (see field.insert()).
  finish() {
    const text = this.composer.preedit;
    this.composer.finish();
    return this.commit(text);
  }

  // Ends the syllable without a trace (Backspace on its last key).
  erase() {
    this.composer.erase();
    this.events.end();
  }

  // Inserts `text` as the end of the composition; the composition ends.
  commit(text) {
    this.events.end();
    return (
      Boolean(text) &&
      this.owner.element.isConnected &&
      this.owner.field.insert(text)
    );
  }

  request(run) {
    const {client, app} = this.owner;
    return client.request({app, text: run, num: 0});
  }

  // Adds the Latin `key` to the syllable.
  async type(key) {
    const run = this.composer.keysWith(key);
    let reply;
    try {
      reply = await this.request(run);
    } catch (error) {
      // Without the engine the key goes in as it is, rather than lost.
      const text = this.composer.preedit + key;
      this.composer.finish();
      this.commit(text);
      throw error;
    }
    this.apply(run, reply);
  }

  // Takes back the last key of the syllable. False when there is no
  // syllable (Backspace is then the field's own).
  async backspace() {
    if (!this.composer.composing) return false;
    const run = this.composer.keysWithoutLast();
    if (!run) {
      this.erase();
      this.owner.changed();
      return true;
    }
    this.apply(run, await this.request(run));
    return true;
  }

  apply(run, reply) {
    const result = parseResult(reply);
    if (!result) {
      this.finish();
      this.owner.notice(`엔진 오류 Engine error: ${JSON.stringify(reply)}`);
      return;
    }
    const {text, preedit} = this.composer.accept(
      run,
      result.candidates,
      result.lengths,
    );
    const finished = text.slice(0, text.length - preedit.length);
    if (finished) this.commit(finished);
    this.events.update(preedit);
    if (!preedit) this.events.end();
    this.owner.revealCaret();
    this.owner.changed();
  }
}
