// The adapter of a contenteditable element (field.js describes the
// interface).
import {FieldBase, revealInViewport} from './field_base.js';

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

export class EditableField extends FieldBase {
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
