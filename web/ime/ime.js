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
import {makeField} from './field.js';
import {kDefaultToggleKeys, kToggleKeys} from './keys.js';
import {FieldContext} from './field_context.js';
import {KeyPipeline} from './key_pipeline.js';
import {Overlay} from './overlay.js';
import {WebSocketTransport, defaultServer} from './transport.js';
import {kLayouts, isLayout} from './layouts.js';
import {addController, removeController} from './key_router.js';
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
    this.context = new FieldContext(element, field);
    this.pipeline = new KeyPipeline(
      this.context,
      {
        request: (message) =>
          this.client
            ? this.client.request(message)
            : Promise.reject(new Error('not connected')),
        send: (message) => this.client.send(message),
        takeKey: (event) => this.conversion.takeKey(event),
        holdToggle: () => this.conversion.holdToggle(),
        openCandidates: () => this.openCandidates(),
        convertPhrase: () => this.convertPhrase(),
        changed: () => this.changed(),
        notice: (message) => this.notice(message),
      },
      {
        app: this.app,
        layout: isLayout(options.layout) ? options.layout : '2',
        hangul: options.hangul ?? true,
        toggleKeys: options.toggleKeys ?? kDefaultToggleKeys,
      },
    );
    this.conversion = new Conversion(this);
    this.tables = 'loading';
    this.stopProbe = () => {};
    this.listeners = [];
    const trusted = (event) => !this.trustedKeysOnly || event.isTrusted;
    const router = {
      element,
      keydown: (event) => trusted(event) && this.pipeline.keydown(event),
      keyup: (event) => trusted(event) && this.pipeline.keyup(event),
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
          layout: this.pipeline.layout,
          hangul: this.pipeline.hangul,
          toggleKeys: [...this.pipeline.keys.toggleKeys],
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
    const pipeline = this.pipeline;
    return {
      layout: pipeline.layout,
      hangul: pipeline.hangul,
      toggleKeys: [...pipeline.keys.toggleKeys],
      connection: this.client ? this.client.state : 'closed',
      tables: this.tables,
      composing: pipeline.composing,
      preedit: pipeline.preedit,
      busy: pipeline.busy,
      candidates: this.overlay.candidates.isOpen,
    };
  }

  setLayout(id) {
    this.pipeline.setLayout(isLayout(id) ? id : '2');
  }

  setHangul(on) {
    this.pipeline.setHangul(on);
  }

  setToggleKeys(keys) {
    this.pipeline.setToggleKeys(keys);
  }

  openCandidates() {
    this.conversion.request();
  }

  convertPhrase() {
    this.conversion.requestPhrase();
  }

  finish() {
    const composing = this.pipeline.composing;
    this.pipeline.finish();
    if (!composing) this.render();
  }

  idle() {
    return this.pipeline.idle().then(() => {
      if (this.frameDue) this.render();
    });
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
      this.pipeline.erase();
      this.close();
      return;
    }
    this.enqueue(() => this.finish());
    this.idle().then(() => this.close());
  }

  close() {
    this.pipeline.close();
    this.stopProbe();
    for (const transport of [...this.shared]) transport.setState('closed');
    this.client.close();
    this.client = null;
    this.overlay.remove();
  }

  // ---- what the conversion borrows of the pipeline ----

  get hangul() {
    return this.pipeline.hangul;
  }

  get keys() {
    return this.pipeline.keys;
  }

  get composing() {
    return this.pipeline.composing;
  }

  enqueue(action) {
    this.pipeline.enqueue(action);
  }

  fieldKey(event) {
    return this.pipeline.fieldKey(event);
  }

  finishSoon() {
    this.pipeline.finishSoon();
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
      this.client.send({app: this.app, keyboard: this.pipeline.layout});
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
    this.renderSoon();
    if (this.detached) return;
    this.dispatchEvent(new CustomEvent('statechange', {detail: this.state}));
  }

  notice(message) {
    if (this.detached) return;
    this.dispatchEvent(new CustomEvent('notice', {detail: {message}}));
  }

  // Redraws once for all the changes of one turn (a key makes several).
  renderSoon() {
    if (this.renderDue) return;
    this.renderDue = true;
    queueMicrotask(() => {
      this.renderDue = false;
      this.render({soon: true});
    });
  }

  // Redraws the overlay for the field as it is now. Soon after a reply
  // moved the caret, the drawing waits for the browser's next frame, in
  // its animation callbacks: measuring the caret lays the text out, which
  // the frame does anyway, and the reply's task does no more than put the
  // text in. A key's own task draws at once, as it changes nothing drawn:
  // asking for a frame there would make the browser hold the key's reply
  // back until that frame. A page that draws no frames (a hidden tab) is
  // brought up to date by idle() and the next event.
  render({soon = false} = {}) {
    if (soon && this.context.revealDue) {
      this.frameDue ||= requestAnimationFrame(() => {
        this.frameDue = 0;
        this.render();
      });
      return;
    }
    if (this.frameDue) {
      cancelAnimationFrame(this.frameDue);
      this.frameDue = 0;
    }
    if (!this.client) return;
    if (this.detached) {
      this.overlay.hide();
      return;
    }
    this.context.drawCaret();
    if (this.wordForm?.isOpen) {
      this.wordForm.place((form) => this.placeWordForm(form));
      return;
    }
    if (!this.context.focused()) {
      this.overlay.hide();
      return;
    }
    this.overlay.show();
    this.overlay.placeBadge(
      this.element.getBoundingClientRect(),
      this.pipeline.hangul,
    );
    const preedit = this.pipeline.preedit;
    this.overlay.placePreedit(preedit, preedit && this.field.caretRect());
    this.conversion.place();
  }
}
