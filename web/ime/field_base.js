// What the field adapters of field.js and editable_field.js share: edits
// through the browser's editing path, and the caret brought into view.

function isFocused(element) {
  const root = element.getRootNode();
  return (
    root.activeElement === element ||
    (element.isContentEditable && element.contains(root.activeElement))
  );
}

// The selection moved by replacing `range` with `length` units.
function shifted(selection, range, length) {
  const delta = length - (range.end - range.start);
  const move = (at) =>
    at >= range.end ? at + delta : at > range.start ? range.start + length : at;
  return {start: move(selection.start), end: move(selection.end)};
}

// Scrolls the page by the least amount that brings `box` into view.
export function revealInViewport(box) {
  const height = document.documentElement.clientHeight || innerHeight;
  const width = document.documentElement.clientWidth || innerWidth;
  const dy =
    box.bottom > height ? box.bottom - height : box.top < 0 ? box.top : 0;
  const dx =
    box.left > width ? box.left - width + 2 : box.left < 0 ? box.left : 0;
  if (dx || dy) window.scrollBy(dx, dy);
}

export class FieldBase {
  revealCaret() {
    const {end} = this.selection();
    revealInViewport(this.scrollTo(end) ?? this.rect(end));
  }

  // Scrolls the field itself to the caret at `offset`, where it scrolls
  // on its own: returns the caret's box then, or null.
  scrollTo() {
    return null;
  }

  // What `beforeinput` names as the edited ranges: for text controls,
  // nothing (as browsers do).
  targetRanges() {
    return [];
  }

  insert(text) {
    const proceed = this.element.dispatchEvent(
      new InputEvent('beforeinput', {
        bubbles: true,
        cancelable: true,
        composed: true,
        inputType: 'insertText',
        data: text,
        targetRanges: this.targetRanges(),
      }),
    );
    if (!proceed) return true;
    const done =
      isFocused(this.element) &&
      document.execCommand('insertText', false, text);
    if (!done) this.replaceDirectly(this.selection(), text);
    return false;
  }

  replace(range, text, typedOver = false) {
    const before = this.selection();
    const follow =
      (before.start === before.end && before.end === range.end) ||
      (typedOver && before.start === range.start && before.end === range.end);
    if (range.start !== range.end || text) {
      this.select(range.start, range.end);
      // execCommand sends `input` but no `beforeinput`; editors that do
      // their own editing (ProseMirror, Slate, Lexical) act on the latter,
      // and take the edit over by cancelling it.
      const inputType = text ? 'insertText' : 'deleteContentBackward';
      const proceed = this.element.dispatchEvent(
        new InputEvent('beforeinput', {
          bubbles: true,
          cancelable: true,
          composed: true,
          inputType,
          data: text || null,
          targetRanges: this.targetRanges(),
        }),
      );
      if (proceed) {
        const done =
          isFocused(this.element) &&
          document.execCommand(text ? 'insertText' : 'delete', false, text);
        if (!done) this.replaceDirectly(range, text);
      }
    }
    const after = {start: range.start, end: range.start + text.length};
    if (follow) {
      this.select(after.end, after.end);
    } else {
      const keep = shifted(before, range, text.length);
      this.select(keep.start, keep.end);
    }
    return after;
  }

  sendInput(text) {
    this.element.dispatchEvent(
      new InputEvent('input', {
        bubbles: true,
        inputType: text ? 'insertText' : 'deleteContentBackward',
        data: text || null,
      }),
    );
  }
}
