// Overlay: what the library draws over the page, all in one shadow root so
// that the page's CSS cannot reach it and its CSS cannot reach the page:
// the syllable in progress (drawn at the caret), the Hangul/Latin badge next
// to the field, and the candidate window at the caret.
//
// An isolated overlay (a browser extension's, made from its content
// script's world) keeps its shadow root closed and acts on the person's
// own clicks only: the page's scripts can neither read what it shows (the
// person's words among the candidates) nor change or click it. A page
// that attaches the library itself is trusted with an open one.
//
// The drawing layer is a manual popover, so it sits in the browser's top
// layer: no z-index, transform or overflow of the page can hide or clip
// it. Everything in it is placed in viewport coordinates.

import {CandidateWindow} from './candidate_window.js';

const kMargin = 4;

const kStyle = `
:host { all: initial !important; }
.layer {
  all: initial;
  position: fixed; inset: 0; width: 100vw; height: 100vh;
  margin: 0; padding: 0; border: 0; background: transparent;
  overflow: visible; pointer-events: none; z-index: 2147483647;
  font: 15px/1.5 "NanumGothic", "Nanum Gothic", "Noto Sans CJK KR",
        "Malgun Gothic", "Apple SD Gothic Neo", sans-serif;
  color: #1d2330;
}
.layer:not(:popover-open) { display: none; }
.layer.shown { display: block; }
[hidden] { display: none !important; }
.preedit {
  position: absolute; box-sizing: border-box; padding: 0 1px;
  border-bottom: 2px solid #2457d6; background: #e4ebfb; color: #1d2330;
  white-space: pre;
}
.badge {
  position: absolute; box-sizing: border-box;
  min-width: 2.2em; padding: 0 6px; border-radius: 9px;
  background: #2457d6; color: #fff; font-size: 12px; line-height: 18px;
  text-align: center; font-weight: bold; opacity: 0.9;
}
.badge.latin { background: #5f6b7d; }
.candidates {
  position: absolute; box-sizing: border-box; pointer-events: auto;
  min-width: 10em; max-width: min(28em, calc(100vw - ${2 * kMargin}px));
  display: flex; flex-direction: column; overflow: hidden;
  background: #fff; border: 1px solid #cfd6e2; border-radius: 8px;
  box-shadow: 0 6px 20px rgba(20, 30, 60, 0.18); padding: 4px;
}
/* A window cut short by a small viewport scrolls its list; the page
   number and "add a word" below it stay in sight. */
.list { flex: 0 1 auto; min-height: 0; overflow-y: auto; }
.page, .add { flex: none; }
[role="option"] {
  display: flex; align-items: baseline; gap: 10px;
  padding: 3px 10px; border-radius: 5px; cursor: pointer;
}
[role="option"][aria-selected="true"] { background: #2457d6; color: #fff; }
.number { width: 1em; color: #5f6b7d; font-size: 13px; }
.value { font-size: 22px; white-space: pre; }
.blank { outline: 1px dashed currentColor; outline-offset: -3px; }
.reading {
  padding: 0 5px; border: 1px solid #cfd6e2; border-radius: 4px;
  font-size: 12px; color: #5f6b7d;
}
.note {
  color: #5f6b7d; font-size: 13px;
  overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
}
[aria-selected="true"] .number, [aria-selected="true"] .reading,
[aria-selected="true"] .note { color: #dfe7ff; }
.page { text-align: right; color: #5f6b7d; font-size: 12px; padding: 0 8px; }
.page:empty { display: none; }
.announcer {
  position: absolute; width: 1px; height: 1px; overflow: hidden;
  clip-path: inset(50%); white-space: nowrap;
}
.add {
  display: block; width: 100%; margin-top: 2px; padding: 3px 10px;
  border: 0; border-top: 1px solid #e3e8f0; border-radius: 0 0 5px 5px;
  background: transparent; color: #2457d6; font: inherit; font-size: 13px;
  text-align: left; cursor: pointer;
}
.add:hover { background: #e5ecfc; }
`;

// Where a box of `size` goes next to `anchor` ({left, top, bottom}):
// below, or above when there is no room below, and inside the viewport.
// Returns {left, top, maxHeight}.
export function placeBelowOrAbove(anchor, size, viewport) {
  const below = viewport.height - anchor.bottom - 2 * kMargin;
  const above = anchor.top - 2 * kMargin;
  let top;
  let maxHeight;
  if (size.height <= below || below >= above) {
    top = anchor.bottom + kMargin;
    maxHeight = Math.min(size.height, Math.max(below, 0));
  } else {
    maxHeight = Math.min(size.height, above);
    top = anchor.top - kMargin - maxHeight;
  }
  const left = Math.max(
    kMargin,
    Math.min(anchor.left, viewport.width - size.width - kMargin),
  );
  return {left, top: Math.max(kMargin, top), maxHeight};
}

// Writes only the properties that change. A key's own task writes the
// same places again: a write, even of the same text, makes the browser
// draw a frame before it hands the page anything else, the engine's reply
// to that key included.
function setStyle(element, properties) {
  for (const [name, value] of Object.entries(properties)) {
    if (element.style[name] !== value) element.style[name] = value;
  }
}

export class Overlay {
  // `onpick(item)`: a candidate was chosen; `onadd()`: the person asked
  // to add a word (see CandidateWindow). `isolated`: see above.
  constructor(onpick, onadd, {isolated = false} = {}) {
    this.isolated = isolated;
    this.host = document.createElement('div');
    this.host.dataset.hangulIme = '';
    const root = this.host.attachShadow({mode: isolated ? 'closed' : 'open'});
    const style = document.createElement('style');
    style.textContent = kStyle;
    this.layer = document.createElement('div');
    this.layer.className = 'layer';
    this.popover = typeof this.layer.showPopover === 'function';
    if (this.popover) this.layer.popover = 'manual';
    this.preedit = document.createElement('div');
    this.preedit.className = 'preedit';
    this.preedit.hidden = true;
    this.badge = document.createElement('div');
    this.badge.className = 'badge';
    this.badge.setAttribute('aria-hidden', 'true');
    this.badge.hidden = true;
    this.panel = document.createElement('div');
    this.panel.className = 'candidates';
    this.panel.hidden = true;
    this.layer.append(this.preedit, this.badge, this.panel);
    // Caret measurements lay text out here, out of the page's CSS.
    this.scratch = document.createElement('div');
    root.append(style, this.layer, this.scratch);
    this.candidates = new CandidateWindow(this.panel, onpick, onadd, {
      trustedOnly: isolated,
    });
    (document.body || document.documentElement).append(this.host);
  }

  show() {
    if (!this.host.isConnected) {
      (document.body || document.documentElement).append(this.host);
    }
    if (this.popover) {
      if (!this.layer.matches(':popover-open')) this.layer.showPopover();
    } else {
      this.layer.classList.add('shown');
    }
  }

  hide() {
    this.candidates.close();
    if (this.popover) {
      if (this.layer.matches(':popover-open')) this.layer.hidePopover();
    } else {
      this.layer.classList.remove('shown');
    }
  }

  remove() {
    this.hide();
    this.host.remove();
  }

  // The badge just right of the field's top right corner, where it can
  // belong to no other field; inside that corner when the field reaches
  // the window's right edge. `hangul`: the mode it shows.
  placeBadge(fieldBox, hangul) {
    this.badge.hidden = false;
    // Written and measured only when the mode changes: it is placed on
    // every key, and a measurement after a write lays the page out again.
    const text = hangul ? '한' : 'A';
    if (this.badge.textContent !== text || !this.badgeWidth) {
      this.badge.textContent = text;
      this.badge.classList.toggle('latin', !hangul);
      this.badgeWidth = this.badge.offsetWidth;
    }
    const width = this.badgeWidth;
    const viewport = document.documentElement.clientWidth || innerWidth;
    let left = fieldBox.right + 4;
    let top = fieldBox.top;
    if (left + width > viewport - kMargin) {
      left = Math.max(kMargin, fieldBox.right - width - 4);
      top = fieldBox.top + 4;
    }
    setStyle(this.badge, {
      left: `${left}px`,
      top: `${Math.max(kMargin, top)}px`,
    });
  }

  // The syllable in progress, `text`, drawn at the caret rectangle
  // `caret` (the document does not hold it until it is finished); none
  // when `text` is empty.
  placePreedit(text, caret) {
    if (!text) {
      this.preedit.hidden = true;
      return;
    }
    const height = Math.max(12, caret.bottom - caret.top);
    this.preedit.hidden = false;
    if (this.preedit.textContent !== text) this.preedit.textContent = text;
    setStyle(this.preedit, {
      left: `${caret.left}px`,
      top: `${caret.top}px`,
      height: `${height}px`,
      fontSize: `${Math.round(height * 0.8)}px`,
      lineHeight: `${height}px`,
    });
  }

  // Opens the candidate window at the caret rectangle `anchor`.
  openCandidates(items, label, anchor) {
    this.candidates.open(items, label);
    this.placeCandidates(anchor);
  }

  placeCandidates(anchor) {
    if (this.panel.hidden) return;
    const place = this.placeAt(this.panel, anchor);
    // A list cut short shows whole rows, the next one hidden rather than
    // cut in two; the window keeps to the caret's side.
    const list = this.candidates.list;
    const shown = list.clientHeight;
    if (list.scrollHeight <= shown) return;
    let whole = 0;
    for (const option of list.children) {
      const bottom = option.offsetTop - list.offsetTop + option.offsetHeight;
      if (bottom <= shown) whole = Math.max(whole, bottom);
    }
    const cut = shown - whole;
    if (whole === 0 || cut <= 0) return;
    this.panel.style.maxHeight = `${place.maxHeight - cut}px`;
    if (place.top + place.maxHeight <= anchor.top) {
      this.panel.style.top = `${place.top + cut}px`;
    }
  }

  // Places `box`, an element of the layer, next to the caret rectangle
  // `anchor` (placeBelowOrAbove), cut short to the room there is. Returns
  // the place.
  placeAt(box, anchor) {
    box.style.maxHeight = '';
    box.style.left = '0px';
    box.style.top = '0px';
    const place = placeBelowOrAbove(
      anchor,
      {width: box.offsetWidth, height: box.offsetHeight},
      {
        width: document.documentElement.clientWidth || innerWidth,
        height: innerHeight,
      },
    );
    box.style.left = `${place.left}px`;
    box.style.top = `${place.top}px`;
    box.style.maxHeight = `${place.maxHeight}px`;
    return place;
  }
}
