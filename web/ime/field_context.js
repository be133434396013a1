// The page's side of one input context: what the key pipeline
// (key_pipeline.js) does to an attached element, through the browser's
// editing path and the events a system input method sends.

import {CompositionEvents} from './composition_events.js';
import {copyOfKey, editorTurn, keyAgain, replayOf} from './replay.js';

export class FieldContext {
  // `element` and its `field` (field.js).
  constructor(element, field) {
    this.element = element;
    this.field = field;
    this.events = new CompositionEvents(element);
    // Whether the caret is to be scrolled into view at the next drawing.
    this.revealDue = false;
  }

  // Where the key was typed: a node inside the element, or the element
  // (for an event whose dispatch is over).
  targetOf(event) {
    return event.composedPath()[0] || this.element;
  }

  get readsDom() {
    return this.element.isContentEditable;
  }

  focused() {
    const root = this.element.getRootNode();
    return (
      root.activeElement === this.element ||
      this.element.contains(root.activeElement)
    );
  }

  insert(text) {
    return this.element.isConnected && this.field.insert(text);
  }

  compositionUpdate(preedit) {
    this.events.update(preedit);
  }

  compositionEnd() {
    this.events.end();
  }

  standIn(event) {
    this.events.key(event, this.targetOf(event));
  }

  keyupAgain(event, target) {
    if (this.focused()) target.dispatchEvent(copyOfKey(event));
  }

  // Done on the focused element only: never on another one that took the
  // focus meanwhile. An editor whose model takes in edits from the DOM
  // (Lexical, Slate) has a turn of the event loop for it before the keys
  // after it.
  async keyAgain(event, target) {
    if (!this.focused()) return;
    keyAgain(event, target, this.element);
    this.revealCaret();
    if (this.readsDom) await editorTurn();
  }

  replayable(event) {
    return Boolean(replayOf(event));
  }

  editorTurn() {
    return editorTurn();
  }

  // Asks for the caret to be scrolled into view when the overlay is next
  // drawn (drawCaret): measuring the caret lays the text out, which the
  // browser does once for the frame anyway.
  revealCaret() {
    this.revealDue = true;
  }

  // The reveal asked for, if any, before the overlay is placed at the
  // caret.
  drawCaret() {
    if (!this.revealDue) return;
    this.revealDue = false;
    if (this.focused()) this.field.revealCaret();
  }
}
