// Field adapters: the one place that knows what kind of element is being
// typed into (edit_context.js has the third, for EditContext). All speak in offsets into the field's text, in UTF-16 code
// units, with ranges as {start, end}:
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
function revealInViewport(box) {
  const height = document.documentElement.clientHeight || innerHeight;
  const width = document.documentElement.clientWidth || innerWidth;
  const dy =
    box.bottom > height ? box.bottom - height : box.top < 0 ? box.top : 0;
  const dx =
    box.left > width ? box.left - width + 2 : box.left < 0 ? box.left : 0;
  if (dx || dy) window.scrollBy(dx, dy);
}

class FieldBase {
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

// contenteditable: the text is that of the text nodes, with one line feed
// counted for each <br> and before each block after the first content, so
// that a word never runs on across lines.
const kBlocks = new Set([
  'DIV',
  'P',
  'LI',
  'H1',
  'H2',
  'H3',
  'H4',
  'H5',
  'H6',
  'BLOCKQUOTE',
  'PRE',
  'TR',
]);

// Calls visit(node, length, kind) for each unit-bearing node of `root` in
// order: kind 'text' (length of its data), 'br' or 'block' (length 1).
function walk(root, visit) {
  const walker = root.ownerDocument.createTreeWalker(
    root,
    NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT,
  );
  let total = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    let kind = null;
    let length = 0;
    if (node.nodeType === Node.TEXT_NODE) {
      kind = 'text';
      length = node.data.length;
    } else if (node.nodeName === 'BR') {
      kind = 'br';
      length = 1;
    } else if (kBlocks.has(node.nodeName) && total > 0) {
      kind = 'block';
      length = 1;
    }
    if (!kind) continue;
    if (visit(node, length, kind, total) === false) return;
    total += length;
  }
}

function textOf(root) {
  let text = '';
  walk(root, (node, length, kind) => {
    text += kind === 'text' ? node.data : '\n';
  });
  return text;
}

class EditableField extends FieldBase {
  constructor(element) {
    super();
    this.element = element;
  }

  text() {
    return textOf(this.element);
  }

  offsetOf(node, offset) {
    if (!this.element.contains(node)) return this.text().length;
    const range = document.createRange();
    range.setStart(this.element, 0);
    range.setEnd(node, offset);
    const fragment = range.cloneContents();
    const holder = document.createElement('div');
    holder.append(fragment);
    return textOf(holder).length;
  }

  // The DOM position of a text offset: inside a text node when one holds
  // it, else right after the <br> or at the start of the block.
  positionAt(offset) {
    let found = null;
    walk(this.element, (node, length, kind, at) => {
      if (at > offset) return false;
      if (kind === 'text') {
        if (offset > at + length) return true;
        found = [node, offset - at];
        return false;
      }
      const index = Array.prototype.indexOf.call(
        node.parentNode.childNodes,
        node,
      );
      if (offset === at) found = [node.parentNode, index];
      if (offset === at + 1) {
        found = kind === 'br' ? [node.parentNode, index + 1] : [node, 0];
      }
      return true;
    });
    return found || [this.element, this.element.childNodes.length];
  }

  selection() {
    const selection =
      this.element.getRootNode().getSelection?.() || document.getSelection();
    if (!selection.rangeCount) {
      const end = this.text().length;
      return {start: end, end};
    }
    const range = selection.getRangeAt(0);
    const start = this.offsetOf(range.startContainer, range.startOffset);
    const end = range.collapsed
      ? start
      : this.offsetOf(range.endContainer, range.endOffset);
    return {start, end};
  }

  select(start, end) {
    const [startNode, startOffset] = this.positionAt(start);
    const [endNode, endOffset] = this.positionAt(end);
    document
      .getSelection()
      .setBaseAndExtent(startNode, startOffset, endNode, endOffset);
  }

  targetRanges() {
    const selection = document.getSelection();
    if (!selection.rangeCount) return [];
    const range = selection.getRangeAt(0);
    return [
      new StaticRange({
        startContainer: range.startContainer,
        startOffset: range.startOffset,
        endContainer: range.endContainer,
        endOffset: range.endOffset,
      }),
    ];
  }

  replaceDirectly(range, text) {
    const dom = document.createRange();
    dom.setStart(...this.positionAt(range.start));
    dom.setEnd(...this.positionAt(range.end));
    dom.deleteContents();
    if (text) dom.insertNode(document.createTextNode(text));
    this.element.normalize();
    this.sendInput(text);
  }

  // From the caret's own node: text offsets would cost time that grows
  // with the text, on every key.
  revealCaret() {
    revealInViewport(this.caretRect());
  }

  caretRect() {
    const selection =
      this.element.getRootNode().getSelection?.() || document.getSelection();
    if (!selection.rangeCount || !this.element.contains(selection.focusNode)) {
      return this.rect(this.text().length);
    }
    return this.rectAt(selection.focusNode, selection.focusOffset);
  }

  rect(offset) {
    return this.rectAt(...this.positionAt(offset));
  }

  rectAt(node, at) {
    const range = document.createRange();
    range.setStart(node, at);
    range.collapse(true);
    let box = range.getClientRects()[0];
    if (
      (!box || (box.height === 0 && box.top === 0)) &&
      node.nodeType === Node.TEXT_NODE &&
      at > 0
    ) {
      // The end of a line: measure the character before instead.
      range.setStart(node, at - 1);
      range.setEnd(node, at);
      const rects = range.getClientRects();
      const last = rects[rects.length - 1];
      if (last) box = {left: last.right, top: last.top, bottom: last.bottom};
    }
    if (!box || (box.height === 0 && box.top === 0)) {
      const outer = this.element.getBoundingClientRect();
      const style = getComputedStyle(this.element);
      const lineHeight =
        parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2 || 16;
      const top = outer.top + (parseFloat(style.paddingTop) || 0);
      box = {
        left: outer.left + (parseFloat(style.paddingLeft) || 0),
        top,
        bottom: top + lineHeight,
      };
    }
    return {left: box.left, top: box.top, bottom: box.bottom};
  }
}
