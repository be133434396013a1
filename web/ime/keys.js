// What a key event means to the input method, decided as ibus-hangul and
// fcitx5-hangul decide it. No DOM: events are read only for `type`, `key`,
// `code`, `repeat`, `isComposing`, `keyCode`, the four modifier flags and
// getModifierState('CapsLock') when present, so tests can pass plain
// objects.
//
//   - A modifier pressed or released alone (Shift, Control, Alt, Meta,
//     CapsLock...) changes nothing: Shift+t is one key, ㅆ, not "Shift
//     then t".
//   - A key that composes nothing (an arrow, Home/End, PageUp/PageDown,
//     Tab, Esc, Enter, Space, Delete, a shortcut with Control, Alt or
//     Meta) first finishes the syllable, then does its own job: the
//     browser's default action goes ahead.
//   - Keys that belong to the system's own input method (key "Process",
//     keyCode 229, or isComposing) and dead keys are left alone.
//   - Toggle keys switch Hangul/Latin. Right Alt toggles on its release
//     when no other key was pressed while it was down, so Right Alt with
//     another key (AltGr on some keyboards) still works.

import {latinKey} from './composer.js';

// The toggle keys a caller may choose from.
export const kToggleKeys = ['Shift+Space', 'HangulMode', 'AltRight'];
export const kDefaultToggleKeys = ['Shift+Space', 'HangulMode'];

const kModifiers = new Set([
  'Shift',
  'Control',
  'Alt',
  'AltGraph',
  'Meta',
  'OS',
  'Super',
  'Hyper',
  'CapsLock',
  'NumLock',
  'ScrollLock',
  'Fn',
  'FnLock',
  'Symbol',
  'SymbolLock',
]);

// Actions, as KeyReader returns them:
//   {type: 'none'}          nothing for the input method; default goes on
//   {type: 'compose', key}  compose the Latin `key`; default prevented
//   {type: 'backspace'}     take back the last key of the syllable
//   {type: 'finish'}        finish the syllable, then the default goes on
//   {type: 'toggle'}        Hangul/Latin; default prevented
//   {type: 'hanja'}         candidates for the selection or the word
//                           before the caret; default prevented
const kNone = Object.freeze({type: 'none'});

export class KeyReader {
  // `toggleKeys`: some of kToggleKeys.
  constructor(toggleKeys = kDefaultToggleKeys) {
    this.toggleKeys = new Set(toggleKeys);
    // True from a Right Alt keydown until any other key goes down.
    this.altRightAlone = false;
  }

  // `state`: {hangul, composing}; `composing` is true while a syllable is
  // in progress or keys typed still await their reply.
  keydown(event, {hangul, composing}) {
    const {key, code} = event;
    // Korean keyboards on some systems send the Hangul key from the Right
    // Alt position: its key value decides.
    if (code === 'AltRight' && key !== 'HangulMode' && !event.repeat) {
      this.altRightAlone = this.toggleKeys.has('AltRight');
      return kNone;
    }
    this.altRightAlone = false;
    if (
      event.isComposing ||
      key === 'Process' ||
      event.keyCode === 229 ||
      key === 'Dead' ||
      key === 'Unidentified'
    ) {
      return kNone;
    }
    if (kModifiers.has(key)) return kNone;
    if (
      (this.toggleKeys.has('HangulMode') &&
        (key === 'HangulMode' || code === 'Lang1')) ||
      (this.toggleKeys.has('Shift+Space') &&
        key === ' ' &&
        event.shiftKey &&
        !event.ctrlKey &&
        !event.altKey &&
        !event.metaKey)
    ) {
      return {type: 'toggle'};
    }
    if (key === 'F9' || key === 'HanjaMode' || code === 'Lang2') {
      const phrase =
        event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
      return {type: phrase ? 'phrase' : 'hanja'};
    }
    const shortcut = event.ctrlKey || event.altKey || event.metaKey;
    if (hangul && !shortcut) {
      const capsLock =
        typeof event.getModifierState === 'function' &&
        event.getModifierState('CapsLock');
      const latin =
        key === ' ' ? '' : latinKey(key, code, event.shiftKey, capsLock);
      if (latin) return {type: 'compose', key: latin};
    }
    if (!composing) return kNone;
    if (key === 'Backspace' && !shortcut) return {type: 'backspace'};
    return {type: 'finish'};
  }

  // What keydown() would make of `event` with a syllable in progress,
  // leaving the reader as it is.
  peek(event, {hangul}) {
    const altRightAlone = this.altRightAlone;
    const action = this.keydown(event, {hangul, composing: true});
    this.altRightAlone = altRightAlone;
    return action;
  }

  keyup(event) {
    if (event.code === 'AltRight' && this.altRightAlone) {
      this.altRightAlone = false;
      return {type: 'toggle'};
    }
    return kNone;
  }

  // A click or focus change between a Right Alt press and release.
  interrupt() {
    this.altRightAlone = false;
  }
}
