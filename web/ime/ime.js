// The Hangul input method for any page: attach(element, options) makes a
// textarea, a text-like input or a contenteditable element compose Hangul
// from the keys of a Latin keyboard, with Hanja and symbol candidates (F9),
// through the engine of `hangul-engine serve` or any other transport.
//
//   import {attach} from 'http://127.0.0.1:8080/ime.js';
//   const ime = attach(document.querySelector('textarea'), {layout: '39'});
//   ime.addEventListener('statechange', (e) => console.log(e.detail));
//
// Options (all optional):
//   server      the engine's URL (http(s) or ws(s)); default: the origin
//               this module was loaded from, path /engine
//   transport   an object as transport.js describes (an extension's
//               message port, say); replaces `server`. Owned from here on:
//               detach() closes it
//   layout      a layout id of kLayouts; default "2"
//   hangul      start in Hangul mode (default true) or Latin
//   toggleKeys  the Hangul/Latin keys, some of kToggleKeys; default
//               Shift+Space and the Hangul key
//   app         the "app" member of requests; default "ime"
//   dictionary  the person's dictionary (a UserDictionary), or null for
//               none: no learning, no own words. Default: the one of
//               `storage`, shared by every field attached over it
//   storage     where that dictionary is kept (storage.js): an
//               extension passes a ChromeStorage; default the page's
//               IndexedDB
//   trustedKeysOnly  act on the person's own input only, never on key,
//               click or submit events a page script made, and draw in a
//               closed shadow root (a browser extension sets it, so that
//               pages can neither drive its engine nor read or change its
//               candidate window); default false
//
// The controller (an EventTarget):
//   state               {layout, hangul, toggleKeys, connection, tables,
//                       composing, preedit, busy, candidates}; preedit is
//                       the syllable in progress, drawn at the caret and
//                       not in the field until finished; connection is
//                       'connecting', 'open' or 'closed'; tables
//                       'loading', 'loaded' or 'missing'
//   'statechange'       event, detail = state, on every change of it
//   'notice'            event, detail = {message}: something to tell the
//                       user (no Hangul before the caret, an engine error)
//   setLayout(id)       switches layout; never moves the focus
//   setHangul(on)       Hangul or Latin mode
//   setToggleKeys(keys) the Hangul/Latin keys, some of kToggleKeys
//   openCandidates()    what F9 does: candidates for the selection, or for
//                       the Hangul word before the caret
//   convertPhrase()     what Shift+F9 does: the selection, or the line
//                       before the caret, converted at once
//                       (phrase_conversion.js)
//   finish()            ends the syllable in progress (it stays as text)
//   idle()              resolves once every key typed so far has been
//                       applied to the field
//   detach({discard})   removes every listener at once; the text stays,
//                       the syllable in progress finished, or dropped
//                       with `discard`. Keys typed before it whose replies
//                       are still due go into the field first (Tab right
//                       after a word); then the overlay goes and the
//                       transport closes. No event is sent after it.
//   dictionary          the UserDictionary in use (or null): own words,
//                       learning on or off, export and import
//   openWordForm(text)  the form to add a word for reading `text`, at the
//                       caret (the candidate window's "add a word")
//   shareEngine()       a transport (shared_transport.js) to this
//                       controller's engine instance, for attaching the
//                       fields of a page's own word editor

import {Emitter} from './emitter.js';
import {Conversion} from './conversion.js';
import {EngineClient} from './engine_client.js';
import {Composition} from './composition.js';
import {makeField} from './field.js';
import {KeyReader, kDefaultToggleKeys, kToggleKeys} from './keys.js';
import {Overlay} from './overlay.js';
import {WebSocketTransport, defaultServer} from './transport.js';
import {kLayouts, isLayout} from './layouts.js';
import {addController, removeController} from './key_router.js';
import {copyOfKey, editorTurn, keyAgain, replayOf} from './replay.js';
import {probeTables} from './tables.js';
import {SharedTransport} from './shared_transport.js';
import {ChromeStorage, IndexedDBStorage, MemoryStorage} from './storage.js';
import {
  UserDictionary,
  defaultStorage,
  dictionaryFor,
} from './user_dictionary.js';
import {WordForm} from './word_form.js';

export {
  WebSocketTransport,
  defaultServer,
  kToggleKeys,
  kDefaultToggleKeys,
  kLayouts,
};
export {ChromeStorage, IndexedDBStorage, MemoryStorage, UserDictionary};

export function attach(element, options = {}) {
  return new InputMethod(element, options);
}

class InputMethod extends Emitter {
  constructor(element, options) {
    super();
    this.trustedKeysOnly = Boolean(options.trustedKeysOnly);
    this.overlay = new Overlay(
      (item) => this.conversion.pick(item),
      () => this.openWordForm(this.conversion.word),
      {isolated: this.trustedKeysOnly},
    );
    const field = makeField(element, this.overlay.scratch);
    if (!field) {
      this.overlay.remove();
      throw new TypeError(
        'attach: a textarea, a text input, a contenteditable element or an element with an EditContext',
      );
    }
    this.element = element;
    this.field = field;
    this.app = options.app ?? 'ime';
    this.layout = isLayout(options.layout) ? options.layout : '2';
    this.hangul = options.hangul ?? true;
    this.keys = new KeyReader(options.toggleKeys ?? kDefaultToggleKeys);
    this.composition = new Composition(this);
    this.composition.setLayout(this.layout);
    this.conversion = new Conversion(this);
    this.queue = Promise.resolve();
    this.queued = 0;
    this.tables = 'loading';
    this.stopProbe = () => {};
    this.listeners = [];
    // What becomes of the keyup of a keydown taken (by its code): 'stand-in'
    // (a "Process" keyup), 'later' (a copy, after the keydown's copy) or
    // 'taken' (nothing reaches the page).
    this.keyups = new Map();
    const router = {
      element,
      keydown: (event) => this.onKeyDown(event),
      keyup: (event) => this.onKeyUp(event),
    };
    addController(router);
    this.listeners.push(() => removeController(router));
    // A click anywhere ends the syllable where it was typed, before the
    // caret or the focus moves.
    this.listen(
      window,
      'pointerdown',
      (event) => {
        if (!event.composedPath().includes(this.overlay.host)) {
          this.conversion.cancel();
          this.finishSoon();
        }
      },
      {capture: true},
    );
    this.listen(element, 'focus', () => this.render());
    this.listen(element, 'blur', () => this.onBlur());
    // The system's own input method starts (the library's own composition
    // events are not trusted).
    this.listen(element, 'compositionstart', (event) => {
      if (event.isTrusted) this.finishSoon();
    });
    this.listen(element, 'scroll', () => this.render());
    this.listen(window, 'scroll', () => this.render(), {
      capture: true,
      passive: true,
    });
    this.listen(window, 'resize', () => this.render());
    if (element.form) {
      this.listen(element.form, 'submit', () => this.finishSoon(), {
        capture: true,
      });
      this.listen(element.form, 'formdata', () => this.finishSoon());
    }
    const transport =
      options.transport ||
      new WebSocketTransport(options.server || defaultServer());
    this.client = new EngineClient(transport, (state) =>
      this.onConnection(state),
    );
    this.shared = new Set(); // SharedTransports of shareEngine()
    this.dictionary =
      options.dictionary !== undefined
        ? options.dictionary
        : dictionaryFor(options.storage || defaultStorage());
    if (this.dictionary) {
      this.listen(this.dictionary, 'error', (event) =>
        this.notice(event.detail.message),
      );
    }
    this.wordForm = null; // made when first opened
    this.render();
  }

  // The word form's job: its fields compose over this controller's engine.
  makeWordForm() {
    return new WordForm(this.overlay.layer, {
      attachInput: (input) =>
        attach(input, {
          transport: this.shareEngine(),
          layout: this.layout,
          hangul: this.hangul,
          toggleKeys: [...this.keys.toggleKeys],
          dictionary: this.dictionary,
          app: this.app,
          trustedKeysOnly: this.trustedKeysOnly,
        }),
      trustedOnly: this.trustedKeysOnly,
      onsave: (entry) => this.dictionary.addWord(entry),
      onclose: (saved) => {
        this.element.focus();
        if (saved) this.notice('단어를 더했습니다. The word was added.');
      },
    });
  }

  listen(target, type, handler, options) {
    target.addEventListener(type, handler, options);
    this.listeners.push(() =>
      target.removeEventListener(type, handler, options),
    );
  }

  // ---- the public controller ----

  get state() {
    return {
      layout: this.layout,
      hangul: this.hangul,
      toggleKeys: [...this.keys.toggleKeys],
      connection: this.client ? this.client.state : 'closed',
      tables: this.tables,
      composing: this.composition.composing,
      preedit: this.composition.preedit,
      busy: this.queued > 0,
      candidates: this.overlay.candidates.isOpen,
    };
  }

  setLayout(id) {
    const layout = isLayout(id) ? id : '2';
    this.enqueue(() => {
      this.finish();
      this.layout = layout;
      this.composition.setLayout(layout);
      this.client.send({app: this.app, keyboard: layout});
      this.changed();
    });
  }

  setHangul(on) {
    // Keys typed from now on are read in the new mode at once; the
    // syllable of the keys before ends when their replies are in.
    this.hangul = Boolean(on);
    this.enqueue(() => {
      this.finish();
      this.changed();
    });
  }

  setToggleKeys(keys) {
    this.keys = new KeyReader(keys);
  }

  openCandidates() {
    this.conversion.request();
  }

  convertPhrase() {
    this.conversion.requestPhrase();
  }

  finish() {
    const composing = this.composition.composing;
    this.composition.finish();
    if (composing) this.changed();
    else this.render();
  }

  idle() {
    return this.queue.then(() => (this.queued > 0 ? this.idle() : undefined));
  }

  openWordForm(reading = '') {
    if (!this.dictionary || !this.client) return;
    this.conversion.close();
    this.overlay.show();
    this.wordForm ??= this.makeWordForm();
    this.wordForm.open(reading, (form) => this.placeWordForm(form));
  }

  placeWordForm(form) {
    this.overlay.placeAt(form, this.field.rect(this.field.selection().end));
  }

  shareEngine() {
    const transport = new SharedTransport(this.client, () =>
      this.shared.delete(transport),
    );
    this.shared.add(transport);
    return transport;
  }

  detach({discard = false} = {}) {
    if (!this.client || this.detached) return;
    this.detached = true;
    this.wordForm?.close(false);
    for (const remove of this.listeners) remove();
    this.listeners = [];
    if (discard) {
      this.composition.erase();
      this.close();
      return;
    }
    this.enqueue(() => this.finish());
    this.idle().then(() => this.close());
  }

  close() {
    this.stopProbe();
    for (const transport of [...this.shared]) transport.setState('closed');
    this.client.close();
    this.client = null;
    this.overlay.remove();
  }

  // ---- keys ----

  enqueue(action) {
    if (this.queued++ === 0) this.changed();
    this.queue = this.queue
      .then(() => this.client && action())
      .catch((error) => this.notice(`오류 Error: ${error.message}`))
      .finally(() => {
        this.queued--;
        if (this.queued === 0) this.changed();
      });
  }

  // True when the key is the input method's: the router then stops it
  // before any handler of the page.
  onKeyDown(event) {
    if (this.trustedKeysOnly && !event.isTrusted) return false;
    if (this.conversion.takeKey(event)) {
      this.keyups.set(event.code, 'taken');
      return true;
    }
    return this.fieldKey(event);
  }

  // A keydown as the field's: also a key held while candidates were asked
  // for and not taken by their window, done in turn as if just typed (the
  // page has not seen it). True when the input method takes it.
  fieldKey(event) {
    const busy = this.queued > 0;
    const action = this.keys.keydown(event, {
      hangul: this.hangul,
      composing: this.composition.composing || busy,
    });
    const target = event.composedPath()[0] || this.element;
    // A key held for the candidate window is done after its keyup went by.
    const live = event.eventPhase !== Event.NONE;
    const keyup = (fate) => {
      if (live) this.keyups.set(event.code, fate);
    };
    switch (action.type) {
      case 'none':
        return false;
      case 'toggle':
      case 'hanja':
      case 'phrase':
        keyup('taken');
        if (action.type === 'toggle') this.setHangul(!this.hangul);
        else if (action.type === 'hanja') this.openCandidates();
        else this.convertPhrase();
        return true;
      case 'compose':
        this.standIn(event, keyup);
        this.enqueue(() => this.composition.type(action.key));
        return true;
      case 'backspace':
        // Inside a syllable it takes back a key; with none left by its
        // turn, it is the field's Backspace.
        if (this.composition.composing) this.standIn(event, keyup);
        else keyup('later');
        this.enqueue(async () => {
          if (!(await this.composition.backspace())) {
            await this.keyAgain(event, target);
          }
        });
        return true;
      case 'finish':
        if (!busy) {
          const later = this.composition.composing && Boolean(replayOf(event));
          const takenOver = this.composition.finish();
          this.changed();
          if (!later || !(takenOver || this.element.isContentEditable)) {
            return false;
          }
          // The page's editor took the syllable into its model and shows
          // it later (React renders in a task of its own): the key follows
          // then, or it would act on the text as it was.
          keyup('later');
          this.enqueue(async () => {
            await editorTurn();
            await this.keyAgain(event, target);
          });
          return true;
        }
        // A key that moves the caret or edits must wait for the replies
        // (it would act on text not yet there): it is done in turn, the
        // page's handlers seeing it after the text typed before it.
        // Others (Tab, Esc, and paste, which a script may not do) do
        // their job now.
        if (!replayOf(event)) {
          this.enqueue(() => this.finish());
          return false;
        }
        keyup('later');
        this.enqueue(async () => {
          // As above: an editor that took the syllable shows it later, and
          // one that reads it from the DOM (Lexical) reads it in a turn of
          // its own, or the key's edit right after it is lost.
          const composing = this.composition.composing;
          const takenOver = this.composition.finish();
          if (takenOver || (composing && this.element.isContentEditable)) {
            await editorTurn();
          }
          this.changed();
          await this.keyAgain(event, target);
        });
        return true;
    }
    return false;
  }

  // Does a key stopped earlier, in turn (replay.js). Done on the focused
  // element only: never on another one that took the focus meanwhile. An
  // editor whose model takes in edits from the DOM (Lexical, Slate) has a
  // turn of the event loop for it before the keys after it.
  async keyAgain(event, target) {
    if (!this.focused()) return;
    keyAgain(event, target, this.element);
    this.revealCaret();
    if (this.element.isContentEditable) await editorTurn();
  }

  // The page sees a "Process" key in place of a key the input method took.
  standIn(event, keyup) {
    keyup('stand-in');
    this.composition.events.key(event, event.composedPath()[0] || this.element);
  }

  onKeyUp(event) {
    if (this.trustedKeysOnly && !event.isTrusted) return false;
    if (this.keys.keyup(event).type === 'toggle') {
      // Keys held for a conversion were typed before this toggle: they are
      // read in the mode they were typed in, and the toggle after them.
      if (!this.conversion.holdToggle()) this.setHangul(!this.hangul);
      return true;
    }
    const fate = this.keyups.get(event.code);
    if (!fate) return false;
    this.keyups.delete(event.code);
    const target = event.composedPath()[0] || this.element;
    if (fate === 'stand-in') this.composition.events.key(event, target);
    if (fate === 'later') {
      this.enqueue(() => {
        if (this.focused()) target.dispatchEvent(copyOfKey(event));
      });
    }
    return true;
  }

  // Ends the syllable at once when no reply is awaited, else in turn.
  finishSoon() {
    this.keys.interrupt();
    if (this.queued > 0) {
      this.enqueue(() => this.finish());
    } else if (this.composition.composing) {
      this.finish();
    }
  }

  onBlur() {
    if (this.wordForm?.isOpen) return; // the focus went to the word form
    this.conversion.cancel();
    this.finishSoon();
    this.overlay.hide();
  }

  // ---- connection, tables, state ----

  onConnection(state) {
    if (state === 'open') {
      // A new connection is a new instance: on layout "2", tables loading.
      this.client.send({app: this.app, keyboard: this.layout});
      this.stopProbe();
      this.stopProbe = probeTables(this.client, this.app, (tables) => {
        this.tables = tables;
        this.changed();
      });
    } else {
      this.stopProbe();
      if (this.tables !== 'loaded') this.tables = 'loading';
    }
    for (const transport of this.shared) transport.setState(state);
    this.changed();
  }

  changed() {
    this.render();
    if (this.detached) return;
    this.dispatchEvent(new CustomEvent('statechange', {detail: this.state}));
  }

  notice(message) {
    if (this.detached) return;
    this.dispatchEvent(new CustomEvent('notice', {detail: {message}}));
  }

  revealCaret() {
    if (this.focused()) this.field.revealCaret();
  }

  focused() {
    const root = this.element.getRootNode();
    return (
      root.activeElement === this.element ||
      this.element.contains(root.activeElement)
    );
  }

  // Redraws the overlay for the field as it is now.
  render() {
    if (!this.client) return;
    if (this.detached) {
      this.overlay.hide();
      return;
    }
    if (this.wordForm?.isOpen) {
      this.wordForm.place((form) => this.placeWordForm(form));
      return;
    }
    if (!this.focused()) {
      this.overlay.hide();
      return;
    }
    this.overlay.show();
    this.overlay.placeBadge(this.element.getBoundingClientRect(), this.hangul);
    const preedit = this.composition.preedit;
    this.overlay.placePreedit(preedit, preedit && this.field.caretRect());
    this.conversion.place();
  }
}
