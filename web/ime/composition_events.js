// What a system input method's composition looks like to a page, as far as
// a script can make it: in text controls, `compositionstart`,
// `compositionupdate` with the syllable in progress, `compositionend`; in
// place of each key the input method takes, a keydown and keyup of key
// "Process" and keyCode 229, `isComposing` set while a composition is
// open. Editors and autocompletes look for exactly these to leave a
// composition alone.

import {ownKeyEvent} from './key_router.js';

// A key event as an input method's: key "Process", keyCode 229.
function processKey(type, source, isComposing) {
  return ownKeyEvent(type, source, {key: 'Process', keyCode: 229, isComposing});
}

export class CompositionEvents {
  constructor(element) {
    this.element = element;
    // Composition events go to text controls only, where autocompletes
    // look for them. An editor with a model of its own (Quill, say) takes
    // them as the promise of text in its DOM, which the overlay keeps out:
    // its model then misses the insertions that follow.
    this.textControl =
      element instanceof HTMLInputElement ||
      element instanceof HTMLTextAreaElement;
    // Whether compositionstart was sent and compositionend not yet, and
    // the data of the last compositionupdate.
    this.open = false;
    this.data = '';
  }

  dispatch(type, data) {
    if (!this.element.isConnected || !this.textControl) return;
    this.element.dispatchEvent(
      new CompositionEvent(type, {
        data,
        bubbles: true,
        cancelable: type === 'compositionstart',
        composed: true,
      }),
    );
  }

  // The syllable in progress is now `preedit` ('' for none yet).
  update(preedit) {
    if (!preedit || preedit === this.data) return;
    if (!this.open) {
      this.open = true;
      this.dispatch('compositionstart', '');
    }
    this.data = preedit;
    this.dispatch('compositionupdate', preedit);
  }

  // The composition ends. Its text is not in the document (the overlay
  // drew it): it comes next as an ordinary insertion, with `input` events
  // of its own, so the event carries none. Editors that insert the data of
  // a compositionend themselves (Slate, Monaco) would insert it twice.
  end() {
    if (!this.open) return;
    this.open = false;
    this.data = '';
    this.dispatch('compositionend', '');
  }

  // The stand-in for a key the input method took (`source`, a keydown or
  // keyup), sent to `target`.
  key(source, target = this.element) {
    if (target.isConnected) {
      target.dispatchEvent(processKey(source.type, source, this.open));
    }
  }
}
