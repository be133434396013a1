// The field adapter for an element that takes text through the EditContext
// API (Monaco's default in Chromium): the browser neither edits its DOM nor
// runs editing commands there. Text goes in as the browser's own typing
// does: the EditContext's text and selection are updated, then its
// `textupdate` event is dispatched, which the editor applies to its model.
// The adapter's interface is field.js's.

export function hasEditContext(element) {
  return Boolean(element?.editContext);
}

// Replaces [start, end) of the EditContext of `element` with `text`, the
// caret after it, as typing does.
export function editContextReplace(element, start, end, text) {
  const context = element.editContext;
  context.updateText(start, end, text);
  const caret = start + text.length;
  context.updateSelection(caret, caret);
  context.dispatchEvent(
    new TextUpdateEvent('textupdate', {
      updateRangeStart: start,
      updateRangeEnd: end,
      text,
      selectionStart: caret,
      selectionEnd: caret,
    }),
  );
}

export class EditContextField {
  constructor(element) {
    this.element = element;
  }

  get context() {
    return this.element.editContext;
  }

  selection() {
    const {selectionStart, selectionEnd} = this.context;
    return {
      start: Math.min(selectionStart, selectionEnd),
      end: Math.max(selectionStart, selectionEnd),
    };
  }

  text() {
    return this.context.text;
  }

  select(start, end) {
    this.context.updateSelection(start, end);
  }

  insert(text) {
    const {start, end} = this.selection();
    editContextReplace(this.element, start, end, text);
    return false;
  }

  replace(range, text) {
    editContextReplace(this.element, range.start, range.end, text);
    return {start: range.start, end: range.start + text.length};
  }

  // The editor keeps its element at the caret (for the system's input
  // method windows), so the element's box is the caret's.
  caretRect() {
    const box = this.element.getBoundingClientRect();
    return {
      left: box.left,
      top: box.top,
      bottom: Math.max(box.bottom, box.top + 16),
    };
  }

  rect() {
    return this.caretRect();
  }

  revealCaret() {}
}
