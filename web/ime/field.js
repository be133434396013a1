// Field adapters: the one place that knows what kind of element is being
// typed into. This file has the text controls' and picks the adapter;
// editable_field.js has contenteditable's and edit_context.js EditContext's,
// field_base.js what they share. All speak in offsets into the field's
// text, in UTF-16 code units, with ranges as {start, end}:
//
//   selection()          the selection (start <= end)
//   text()               the whole text
//   select(start, end)   sets the selection
//   replace(range, text, typedOver)
//                        replaces the range through the browser's editing
//                        path: a cancelable `beforeinput` (inputType
//                        "insertText" or "deleteContentBackward"), then,
//                        unless cancelled, execCommand, which sends
//                        `input` and makes an undo step. When the
//                        selection sat at the range's end, or was the
//                        range and `typedOver` says the range came from
//                        the selection, the caret ends up after the new
//                        text; otherwise the selection is kept where it
//                        was, its offsets moved by the change. Returns the
//                        new text's range.
//   insert(text)         inserts `text` over the selection, as typing
//                        does, through the same path as replace(); costs
//                        nothing that grows with the field's length. True
//                        when the page took the edit over (cancelled the
//                        `beforeinput`), as Slate and Lexical do
//   caretRect()          the caret's rectangle, as rect() gives it
//   rect(offset)         the caret rectangle at an offset, in viewport
//                        coordinates: {left, top, bottom}
//   revealCaret()        scrolls the field, then the page, so that the
//                        caret is in view (edits made by script are not
//                        always scrolled to)
//
// A field without the focus cannot take execCommand; there the text is set
// directly and an `input` event is sent, without an undo step.

import {caretInTextControl} from './caret.js';
import {EditContextField, hasEditContext} from './edit_context.js';
import {EditableField} from './editable_field.js';
import {FieldBase} from './field_base.js';

const kTextInputTypes = new Set(['text', 'search', 'url', 'tel', 'email', '']);

export function isTextControl(element) {
  return (
    element instanceof HTMLTextAreaElement ||
    (element instanceof HTMLInputElement && kTextInputTypes.has(element.type))
  );
}

// The adapter for `element`, or null when it is not a field one can type
// into. `mirrorParent` is where caret measurements may add an element of
// their own (a node inside the library's shadow root).
export function makeField(element, mirrorParent) {
  if (hasEditContext(element)) return new EditContextField(element);
  if (isTextControl(element))
    return new TextControlField(element, mirrorParent);
  if (element instanceof HTMLElement && element.isContentEditable) {
    return new EditableField(element);
  }
  return null;
}

class TextControlField extends FieldBase {
  constructor(element, mirrorParent) {
    super();
    this.element = element;
    this.mirrorParent = mirrorParent;
  }

  selection() {
    return {start: this.element.selectionStart, end: this.element.selectionEnd};
  }

  text() {
    return this.element.value;
  }

  select(start, end) {
    this.element.setSelectionRange(start, end);
  }

  replaceDirectly(range, text) {
    this.element.setRangeText(text, range.start, range.end, 'end');
    this.sendInput(text);
  }

  // A measurement lays the text out again: the last one is kept, for as
  // long as the text, the offset, the scroll and the box's size are the
  // same (the caret is revealed and then drawn at, for each key).
  rect(offset) {
    const element = this.element;
    const key = [
      offset,
      element.scrollTop,
      element.scrollLeft,
      element.clientWidth,
      element.clientHeight,
    ];
    const value = element.value;
    const last = this.lastCaret;
    let caret = last?.caret;
    if (
      !last ||
      last.value !== value ||
      last.key.some((part, k) => part !== key[k])
    ) {
      caret = caretInTextControl(element, offset, this.mirrorParent);
      this.lastCaret = {value, key, caret};
    }
    const box = element.getBoundingClientRect();
    return {
      left: box.left + caret.left,
      top: box.top + caret.top,
      bottom: box.top + caret.bottom,
    };
  }

  caretRect() {
    return this.rect(this.element.selectionEnd);
  }

  // Scrolls the field itself so that the caret at `offset` is inside its
  // padding box; returns the caret's box once scrolled (measured once: a
  // measurement lays the text out again).
  scrollTo(offset) {
    const element = this.element;
    const caret = this.rect(offset);
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const top = box.top + parseFloat(style.borderTopWidth);
    const left = box.left + parseFloat(style.borderLeftWidth);
    const bottom = top + element.clientHeight;
    const right = left + element.clientWidth;
    const {scrollTop, scrollLeft} = element;
    if (caret.bottom > bottom) element.scrollTop += caret.bottom - bottom;
    else if (caret.top < top) element.scrollTop -= top - caret.top;
    if (caret.left > right - 2) element.scrollLeft += caret.left - right + 2;
    else if (caret.left < left) element.scrollLeft -= left - caret.left;
    const dy = element.scrollTop - scrollTop;
    const dx = element.scrollLeft - scrollLeft;
    return {
      left: caret.left - dx,
      top: caret.top - dy,
      bottom: caret.bottom - dy,
    };
  }
}
