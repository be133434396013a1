// The key pipeline of one input context (one attached field), with no
// DOM: key → action → queued request → reply → edit. A KeyPipeline holds
// all of the context's typing state: the mode, the layout, the keys of the
// syllable in progress (composer.js has the design), the queue of keys
// that wait for replies and what becomes of each key's keyup. What it does
// to the page goes through the field's adapter (field_context.js for a
// page), and the rest through its host (the controller of ime.js); tests
// pass plain objects for both.
//
// Of each reply, the finished characters enter the field and the syllable
// still open to change (the preedit) is drawn at the caret by the overlay,
// not written into the document. So the page and its editor see one
// ordinary insertion per finished syllable (or run of them), through the
// browser's editing path: their models never hold half-built syllables,
// each insertion is an undo step of whole text, and an autocomplete never
// fires on ㅎ, 하, 한 in turn. Around it the field gets the composition
// events a system input method sends.
//
// Keys are read at once, in the mode they were typed in; what they do is
// queued, each action after the replies to the keys before it. So a key
// typed before the reply to the one before acts on the text as it will
// be: an Enter right after a syllable sends the whole syllable.
//
// The field lends:
//   insert(text)       puts finished text in at the caret, through the
//                      browser's editing path; true when the page's editor
//                      took the insertion over (it shows it later). Does
//                      nothing for a field the page removed
//   compositionUpdate(preedit), compositionEnd()
//                      the composition events of the syllable in progress
//   targetOf(event)    where a key being dispatched was typed, kept for
//                      doing it again later
//   standIn(event)     the page sees a "Process" key in place of `event`
//   keyupAgain(event, target)
//                      the page gets the keyup held back, in turn
//   keyAgain(event, target)
//                      does a stopped keydown in the field now, as typed
//                      (a promise); nothing when the field lost the focus
//   replayable(event)  true for a key that moves the caret or edits (it
//                      must wait for the replies before it)
//   editorTurn()       a promise: the page's editor has had a turn to take
//                      in an edit
//   readsDom           true when the page's editor reads its text back
//                      from the document (a contenteditable)
//   revealCaret()      scrolls the caret into view when the overlay is next
//                      drawn
// The host lends:
//   request(message)   a promise of the engine's reply (a string)
//   send(message)      a request whose reply is not awaited
//   takeKey(event)     the candidate window's turn at a keydown: true
//                      when it took it
//   holdToggle()       true when a Hangul/Latin toggle is held for the
//                      candidate window, to be done in turn
//   openCandidates(), convertPhrase()   F9 and Shift+F9
//   changed()          the state (mode, preedit, busy) changed
//   notice(message)    something to tell the person

import {Composer} from './composer.js';
import {parseResult} from './engine_client.js';
import {KeyReader} from './keys.js';

export class KeyPipeline {
  // `options`: {app, layout, hangul, toggleKeys}.
  constructor(field, host, {app, layout, hangul, toggleKeys}) {
    this.field = field;
    this.host = host;
    this.app = app;
    this.layout = layout;
    this.hangul = hangul;
    this.keys = new KeyReader(toggleKeys);
    this.composer = new Composer();
    this.composer.setLayout(layout);
    this.queue = Promise.resolve();
    this.queued = 0;
    // Of the actions queued, those of composing keys whose requests went
    // out ahead of their turn, and the newest of those requests: {run,
    // reply}, or null.
    this.sentAhead = 0;
    this.ahead = null;
    this.closed = false;
    // What becomes of the keyup of a keydown taken (by its code): 'stand-in'
    // (a "Process" keyup), 'later' (a copy, after the keydown's copy) or
    // 'taken' (nothing reaches the page).
    this.keyups = new Map();
  }

  get composing() {
    return this.composer.composing;
  }

  get preedit() {
    return this.composer.preedit;
  }

  // True while keys typed still await their turn.
  get busy() {
    return this.queued > 0;
  }

  // Runs `action` after everything queued before it. No action runs once
  // the pipeline is closed.
  enqueue(action) {
    if (this.queued++ === 0) this.host.changed();
    this.queue = this.queue
      .then(() => this.closed || action())
      .catch((error) => this.host.notice(`오류 Error: ${error.message}`))
      .finally(() => {
        this.queued--;
        if (this.queued === 0) this.host.changed();
      });
  }

  // Resolves once every action queued so far is done.
  idle() {
    return this.queue.then(() => (this.queued > 0 ? this.idle() : undefined));
  }

  close() {
    this.closed = true;
  }

  setLayout(layout) {
    this.enqueue(() => {
      this.finish();
      this.layout = layout;
      this.composer.setLayout(layout);
      this.host.send({app: this.app, keyboard: layout});
      this.host.changed();
    });
  }

  setHangul(on) {
    // Keys typed from now on are read in the new mode at once; the
    // syllable of the keys before ends when their replies are in.
    this.hangul = Boolean(on);
    this.enqueue(() => {
      this.finish();
      this.host.changed();
    });
  }

  setToggleKeys(keys) {
    this.keys = new KeyReader(keys);
  }

  // Ends the syllable: it stays in the field as typed text. True when the
  // page's editor took the insertion over.
  finish() {
    const composing = this.composer.composing;
    const text = this.composer.preedit;
    this.composer.finish();
    const takenOver = this.commit(text);
    if (composing) this.host.changed();
    return takenOver;
  }

  // Ends the syllable without a trace.
  erase() {
    this.composer.erase();
    this.field.compositionEnd();
  }

  // Ends the syllable at once when no reply is awaited, else in turn.
  finishSoon() {
    this.keys.interrupt();
    if (this.busy) {
      this.enqueue(() => this.finish());
    } else if (this.composer.composing) {
      this.finish();
    }
  }

  // ---- keys ----

  // True when the key is the input method's: the page must not see it.
  keydown(event) {
    if (this.host.takeKey(event)) {
      this.keyups.set(event.code, 'taken');
      return true;
    }
    return this.fieldKey(event);
  }

  // A keydown as the field's: also a key held while candidates were asked
  // for and not taken by their window, done in turn as if just typed (the
  // page has not seen it). True when the input method takes it.
  fieldKey(event) {
    const busy = this.busy;
    const target = this.field.targetOf(event);
    const action = this.keys.keydown(event, {
      hangul: this.hangul,
      composing: this.composer.composing || busy,
    });
    // A key held for the candidate window is done after its keyup went by
    // (its dispatch is over: eventPhase Event.NONE).
    const live = event.eventPhase !== 0;
    const keyup = (fate) => {
      if (live) this.keyups.set(event.code, fate);
    };
    switch (action.type) {
      case 'none':
        return false;
      case 'toggle':
        keyup('taken');
        this.setHangul(!this.hangul);
        return true;
      case 'hanja':
        keyup('taken');
        this.host.openCandidates();
        return true;
      case 'phrase':
        keyup('taken');
        this.host.convertPhrase();
        return true;
      case 'compose':
        this.standIn(event, keyup);
        this.compose(action.key);
        return true;
      case 'backspace':
        // Inside a syllable it takes back a key; with none left by its
        // turn, it is the field's Backspace.
        if (this.composer.composing) this.standIn(event, keyup);
        else keyup('later');
        this.enqueue(async () => {
          if (!(await this.backspace())) {
            await this.field.keyAgain(event, target);
          }
        });
        return true;
      case 'finish':
        return busy
          ? this.finishInTurn(event, target, keyup)
          : this.finishNow(event, target, keyup);
    }
    return false;
  }

  // A key that finishes the syllable with no reply awaited: it finishes it
  // now, and its own job goes ahead, unless the page's editor took the
  // syllable into its model and shows it later (React renders in a task of
  // its own): the key follows then, or it would act on the text as it was.
  finishNow(event, target, keyup) {
    const later = this.composer.composing && this.field.replayable(event);
    const takenOver = this.finish();
    if (!later || !(takenOver || this.field.readsDom)) return false;
    keyup('later');
    this.enqueue(async () => {
      await this.field.editorTurn();
      await this.field.keyAgain(event, target);
    });
    return true;
  }

  // A key that moves the caret or edits while replies are awaited must
  // wait for them (it would act on text not yet there): it is done in
  // turn, the page's handlers seeing it after the text typed before it.
  // Others (Tab, Esc, and paste, which a script may not do) do their job
  // now.
  finishInTurn(event, target, keyup) {
    if (!this.field.replayable(event)) {
      this.enqueue(() => this.finish());
      return false;
    }
    keyup('later');
    this.enqueue(async () => {
      // As above: an editor that took the syllable shows it later, and
      // one that reads it from the DOM (Lexical) reads it in a turn of its
      // own, or the key's edit right after it is lost.
      const composing = this.composer.composing;
      const takenOver = this.finish();
      if (takenOver || (composing && this.field.readsDom)) {
        await this.field.editorTurn();
      }
      this.host.changed();
      await this.field.keyAgain(event, target);
    });
    return true;
  }

  // True when the keyup is the input method's.
  keyup(event) {
    if (this.keys.keyup(event).type === 'toggle') {
      // Keys held for a conversion were typed before this toggle: they are
      // read in the mode they were typed in, and the toggle after them.
      if (!this.host.holdToggle()) this.setHangul(!this.hangul);
      return true;
    }
    const fate = this.keyups.get(event.code);
    if (!fate) return false;
    this.keyups.delete(event.code);
    if (fate === 'stand-in') this.field.standIn(event);
    if (fate === 'later') {
      const target = this.field.targetOf(event);
      this.enqueue(() => this.field.keyupAgain(event, target));
    }
    return true;
  }

  standIn(event, keyup) {
    keyup('stand-in');
    this.field.standIn(event);
  }

  // ---- the syllable ----

  // A composing key. Its request goes out at once when every action queued
  // before it is a composing key whose request is out: the engine composes
  // the whole run from its first key, so the request needs none of their
  // replies, and the reply to the newest request stands for those before
  // it, which are let go. Otherwise it is sent in turn.
  compose(key) {
    if (this.closed || this.queued !== this.sentAhead) {
      this.enqueue(() => this.type(key));
      return;
    }
    const run = (this.ahead ? this.ahead.run : this.composer.run) + key;
    const ahead = {run, reply: this.request(run)};
    // Answered for by a later request if let go.
    ahead.reply.catch(() => {});
    this.ahead = ahead;
    this.sentAhead++;
    this.enqueue(async () => {
      try {
        await this.settle(run, ahead.reply, () => this.ahead === ahead);
      } finally {
        this.sentAhead--;
      }
    });
  }

  // Adds the Latin `key` to the syllable, in turn.
  async type(key) {
    const run = this.composer.keysWith(key);
    await this.settle(run, this.request(run), () => true);
  }

  // Applies the reply to the keystroke request `run`, unless `current()`
  // says a later request answers for it. Without the engine the keys go in
  // as they are, rather than lost.
  async settle(run, replied, current) {
    let reply;
    try {
      reply = await replied;
    } catch (error) {
      if (!current()) return;
      this.ahead = null;
      const text = this.composer.preedit + run.slice(this.composer.run.length);
      this.composer.finish();
      this.commit(text);
      throw error;
    }
    if (!current()) return;
    this.ahead = null;
    this.apply(run, reply);
  }

  // Takes back the last key of the syllable. False when there is no
  // syllable (Backspace is then the field's own).
  async backspace() {
    if (!this.composer.composing) return false;
    const run = this.composer.keysWithoutLast();
    if (!run) {
      this.erase();
      this.host.changed();
      return true;
    }
    this.apply(run, await this.request(run));
    return true;
  }

  request(run) {
    return this.host.request({app: this.app, text: run, num: 0});
  }

  apply(run, reply) {
    const result = parseResult(reply);
    if (!result) {
      this.finish();
      this.host.notice(`엔진 오류 Engine error: ${JSON.stringify(reply)}`);
      return;
    }
    const {text, preedit} = this.composer.accept(
      run,
      result.candidates,
      result.lengths,
    );
    const finished = text.slice(0, text.length - preedit.length);
    if (finished) this.commit(finished);
    if (preedit) this.field.compositionUpdate(preedit);
    else this.field.compositionEnd();
    this.field.revealCaret();
    this.host.changed();
  }

  // Inserts `text` as the end of the composition; the composition ends.
  commit(text) {
    this.field.compositionEnd();
    return Boolean(text) && this.field.insert(text);
  }
}
