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
//                       composing, busy, candidates}; connection is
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
//   finish()            ends the syllable in progress (it stays as text)
//   idle()              resolves once every key typed so far has been
//                       applied to the field
//   detach()            removes every listener and the overlay, closes
//                       the transport; the text stays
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
import {replayOf} from './replay.js';
import {probeTables} from './tables.js';
import {SharedTransport} from './shared_transport.js';
import {ChromeStorage, IndexedDBStorage, MemoryStorage} from './storage.js';
import {UserDictionary, defaultStorage, dictionaryFor} from './user_dictionary.js';
import {WordForm} from './word_form.js';

export {WebSocketTransport, defaultServer, kToggleKeys, kDefaultToggleKeys,
        kLayouts};
export {ChromeStorage, IndexedDBStorage, MemoryStorage, UserDictionary};

export function attach(element, options = {}) {
  return new InputMethod(element, options);
}

class InputMethod extends Emitter {
  constructor(element, options) {
    super();
    this.trustedKeysOnly = Boolean(options.trustedKeysOnly);
    this.overlay = new Overlay((item) => this.conversion.pick(item),
                               () => this.openWordForm(this.conversion.word),
                               {isolated: this.trustedKeysOnly});
    const field = makeField(element, this.overlay.scratch);
    if (!field) {
      this.overlay.remove();
      throw new TypeError(
          'attach: a textarea, a text input or a contenteditable element');
    }
    this.element = element;
    this.field = field;
    this.app = options.app ?? 'ime';
    this.layout = isLayout(options.layout) ? options.layout : '2';
    this.hangul = options.hangul ?? true;
    this.keys = new KeyReader(options.toggleKeys ?? kDefaultToggleKeys);
    this.composition = new Composition(this);
    this.conversion = new Conversion(this);
    this.queue = Promise.resolve();
    this.queued = 0;
    this.tables = 'loading';
    this.stopProbe = () => {};
    this.listeners = [];
    this.listen(element, 'keydown', (event) => this.onKeyDown(event));
    this.listen(element, 'keyup', (event) => this.onKeyUp(event));
    this.listen(element, 'pointerdown', () => {
      this.conversion.cancel();
      this.finishSoon();
    });
    this.listen(element, 'focus', () => this.render());
    this.listen(element, 'blur', () => this.onBlur());
    this.listen(element, 'compositionstart', () => this.finishSoon());
    this.listen(element, 'scroll', () => this.render());
    this.listen(window, 'scroll', () => this.render(), {capture: true,
                                                       passive: true});
    this.listen(window, 'resize', () => this.render());
    if (element.form) {
      this.listen(element.form, 'submit', () => this.finishSoon(),
                  {capture: true});
      this.listen(element.form, 'formdata', () => this.finishSoon());
    }
    const transport = options.transport ||
                      new WebSocketTransport(options.server || defaultServer());
    this.client = new EngineClient(transport, (state) => this.onConnection(state));
    this.shared = new Set();  // SharedTransports of shareEngine()
    this.dictionary = options.dictionary !== undefined ? options.dictionary
        : dictionaryFor(options.storage || defaultStorage());
    if (this.dictionary) {
      this.listen(this.dictionary, 'error', (event) =>
          this.notice(event.detail.message));
    }
    this.wordForm = null;  // made when first opened
    this.render();
  }

  // The word form's job: its fields compose over this controller's engine.
  makeWordForm() {
    return new WordForm(this.overlay.layer, {
      attachInput: (input) => attach(input, {
        transport: this.shareEngine(), layout: this.layout,
        hangul: this.hangul, toggleKeys: [...this.keys.toggleKeys],
        dictionary: this.dictionary, app: this.app,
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
    this.listeners.push(() => target.removeEventListener(type, handler, options));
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
      busy: this.queued > 0,
      candidates: this.overlay.candidates.isOpen,
    };
  }

  setLayout(id) {
    const layout = isLayout(id) ? id : '2';
    this.enqueue(() => {
      this.finish();
      this.layout = layout;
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

  finish() {
    this.composition.finish();
    this.render();
  }

  idle() {
    return this.queue.then(() => this.queued > 0 ? this.idle() : undefined);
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
    const transport = new SharedTransport(
        this.client, () => this.shared.delete(transport));
    this.shared.add(transport);
    return transport;
  }

  detach() {
    if (!this.client) return;
    this.wordForm?.close(false);
    for (const remove of this.listeners) remove();
    this.listeners = [];
    this.finish();
    this.stopProbe();
    for (const transport of [...this.shared]) transport.setState('closed');
    this.client.close();
    this.client = null;
    this.overlay.remove();
  }

  // ---- keys ----

  enqueue(action) {
    if (this.queued++ === 0) this.changed();
    this.queue = this.queue.then(() => this.client && action())
        .catch((error) => this.notice(`오류 Error: ${error.message}`))
        .finally(() => {
          this.queued--;
          if (this.queued === 0) this.changed();
        });
  }

  onKeyDown(event) {
    if (this.trustedKeysOnly && !event.isTrusted) return;
    if (!this.conversion.takeKey(event)) this.fieldKey(event);
  }

  // A keydown as the field's: also a key held while candidates were asked
  // for and not taken by their window, done in turn as if just typed (its
  // default action was prevented, so the browser does nothing of its own).
  fieldKey(event) {
    const busy = this.queued > 0;
    const action = this.keys.keydown(event, {
      hangul: this.hangul, composing: this.composition.composing || busy,
    });
    switch (action.type) {
      case 'none':
        return;
      case 'toggle':
        event.preventDefault();
        this.setHangul(!this.hangul);
        return;
      case 'hanja':
        event.preventDefault();
        this.openCandidates();
        return;
      case 'compose': {
        event.preventDefault();
        // The place the key was typed at, taken now: the caret may move
        // (a click, an arrow key) before the reply comes.
        const at = busy ? null : this.field.selection();
        this.enqueue(() => this.composition.type(action.key, at));
        return;
      }
      case 'backspace':
        event.preventDefault();
        this.enqueue(() => this.composition.backspace());
        return;
      case 'finish':
        if (!busy) {
          this.finish();
          return;
        }
        // Replies still to come apply where their keys were typed. A key
        // that moves the caret or edits must wait for them (it would act
        // on text not yet there): it is done in turn. Others (Tab, Esc,
        // and paste, which a script may not do) do their job now.
        {
          const deferred = replayOf(event);
          if (deferred) {
            event.preventDefault();
            this.enqueue(() => {
              this.finish();
              // Done on the focused element: never on another one that
              // took the focus meanwhile.
              if (!this.focused()) return;
              deferred(this.element);
              this.revealCaret();
            });
          } else {
            this.enqueue(() => this.finish());
          }
        }
    }
  }

  onKeyUp(event) {
    if (this.trustedKeysOnly && !event.isTrusted) return;
    if (this.keys.keyup(event).type !== 'toggle') return;
    event.preventDefault();
    // Keys held for a conversion were typed before this toggle: they are
    // read in the mode they were typed in, and the toggle after them.
    if (!this.conversion.holdToggle()) this.setHangul(!this.hangul);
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
    if (this.wordForm?.isOpen) return;  // the focus went to the word form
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
    this.dispatchEvent(new CustomEvent('statechange', {detail: this.state}));
  }

  notice(message) {
    this.dispatchEvent(new CustomEvent('notice', {detail: {message}}));
  }

  revealCaret() {
    if (this.focused()) this.field.revealCaret();
  }

  focused() {
    const root = this.element.getRootNode();
    return root.activeElement === this.element ||
           this.element.contains(root.activeElement);
  }

  // Redraws the overlay for the field as it is now.
  render() {
    if (!this.client) return;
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
    const preedit = this.composition.range;
    this.overlay.placePreedit(preedit && this.field.rect(preedit.start),
                              preedit && this.field.rect(preedit.end));
    this.conversion.place();
  }
}
