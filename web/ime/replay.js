// Keys done later. A key typed while replies to earlier keys are still
// awaited cannot act at once if it moves the caret or edits: it would act
// on text that is not there yet. It is stopped before the page sees it,
// and once the replies are in, keyAgain() gives the page a copy of it, in
// order with the text before it (a chat box's Enter then sends the whole
// text); unless the page's own handlers take it (an editor's key map),
// replayOf(event) does what the browser would have done, through the same
// editing commands (so undo and input events stay as they would be).

import {editContextReplace, hasEditContext} from './edit_context.js';
import {ownKeyEvent} from './key_router.js';

// Resolves once an editor has had a frame and a task to take in an edit
// (React renders later, Quill reads the selection on a timer).
export function editorTurn() {
  return new Promise((resolve) =>
    requestAnimationFrame(() => setTimeout(resolve)),
  );
}

// A copy of the key event `source` (a keydown or keyup) for dispatching.
export function copyOfKey(source) {
  return ownKeyEvent(source.type, source, {
    key: source.key,
    keyCode: source.keyCode,
  });
}

// Sends a copy of the stopped keydown `event` to `target` (where it was
// typed, or the field), then does its default action on `element` unless
// a handler of the page prevented it.
export function keyAgain(event, target, element) {
  const copy = copyOfKey(event);
  const to = target.isConnected ? target : element;
  to.dispatchEvent(copy);
  if (copy.defaultPrevented) return;
  replayOf(event)?.(element);
}

// The job of a key that moves the caret or edits, for when it must wait
// for replies: a function of the element doing what the browser would
// have done, or null for keys whose default action can go ahead at once
// (Tab, Esc, shortcuts that neither move nor edit).
// Does the editing command `name` on `element` as the browser's editing
// path does it: a cancelable `beforeinput` of `inputType` first, which
// editors with a model of their own (Slate, Lexical) take over, then the
// command unless it was cancelled.
function edit(element, inputType, name, value = '') {
  if (hasEditContext(element)) {
    // No editing commands there: text goes in as typing does, and the
    // editor's own key handlers (which saw the key's copy) do the rest.
    const text =
      inputType === 'insertText'
        ? value
        : inputType === 'insertLineBreak' || inputType === 'insertParagraph'
          ? '\n'
          : null;
    if (text) {
      const context = element.editContext;
      editContextReplace(
        element,
        context.selectionStart,
        context.selectionEnd,
        text,
      );
    }
    return;
  }
  const selection =
    element.getRootNode().getSelection?.() || document.getSelection();
  const ranges =
    element.isContentEditable && selection.rangeCount
      ? [new StaticRange(selection.getRangeAt(0))]
      : [];
  const proceed = element.dispatchEvent(
    new InputEvent('beforeinput', {
      bubbles: true,
      cancelable: true,
      composed: true,
      inputType,
      data: inputType === 'insertText' ? value : null,
      targetRanges: ranges,
    }),
  );
  if (proceed) document.execCommand(name, false, value);
}

export function replayOf(event) {
  const alter = event.shiftKey ? 'extend' : 'move';
  const word = event.ctrlKey || event.altKey;
  const move =
    (direction, granularity, times = 1) =>
    () => {
      for (let k = 0; k < times; k++) {
        document.getSelection().modify(alter, direction, granularity);
      }
    };
  const page = (direction) => (element) => {
    const style = getComputedStyle(element);
    const line =
      parseFloat(style.lineHeight) || 1.2 * parseFloat(style.fontSize) || 16;
    move(
      direction,
      'line',
      Math.max(1, Math.floor(element.clientHeight / line) - 1),
    )();
  };
  const command = (name) => () => document.execCommand(name);
  const history = (name) => (element) =>
    edit(element, name === 'undo' ? 'historyUndo' : 'historyRedo', name);
  if ((event.ctrlKey || event.metaKey) && !event.altKey) {
    switch (event.code) {
      case 'KeyZ':
        return history(event.shiftKey ? 'redo' : 'undo');
      case 'KeyY':
        return history('redo');
      case 'KeyA':
        return command('selectAll');
      case 'KeyC':
        return command('copy');
      case 'KeyX':
        return command('cut');
    }
  }
  if (event.metaKey) return null;
  const insert = (text) => (element) =>
    edit(element, 'insertText', 'insertText', text);
  if (event.key.length === 1 && !event.ctrlKey && !event.altKey) {
    return insert(event.key);
  }
  switch (event.key) {
    case 'Enter':
      return (element) => {
        if (element instanceof HTMLInputElement) {
          if (!event.shiftKey) element.form?.requestSubmit();
        } else if (element instanceof HTMLTextAreaElement) {
          edit(element, 'insertLineBreak', 'insertText', '\n');
        } else if (event.shiftKey) {
          edit(element, 'insertLineBreak', 'insertLineBreak');
        } else {
          edit(element, 'insertParagraph', 'insertParagraph');
        }
      };
    case 'ArrowLeft':
      return move('left', word ? 'word' : 'character');
    case 'ArrowRight':
      return move('right', word ? 'word' : 'character');
    case 'ArrowUp':
      return move('backward', 'line');
    case 'ArrowDown':
      return move('forward', 'line');
    case 'Home':
      return move(
        'backward',
        event.ctrlKey ? 'documentboundary' : 'lineboundary',
      );
    case 'End':
      return move(
        'forward',
        event.ctrlKey ? 'documentboundary' : 'lineboundary',
      );
    case 'PageUp':
      return page('backward');
    case 'PageDown':
      return page('forward');
    case 'Delete':
    case 'Backspace': {
      const forward = event.key === 'Delete';
      return (element) => {
        if (word) {
          document
            .getSelection()
            .modify('extend', forward ? 'forward' : 'backward', 'word');
        }
        edit(
          element,
          `delete${word ? 'Word' : 'Content'}${
            forward ? 'Forward' : 'Backward'
          }`,
          forward ? 'forwardDelete' : 'delete',
        );
      };
    }
    default:
      return null;
  }
}
