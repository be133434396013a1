// CandidateWindow: the list of Hanja and symbol candidates shown at the
// caret, an ARIA listbox inside the library's shadow root. The focus stays
// in the field, as with a desktop input method: the field's key handler
// passes keys here first (handleKey) while the window is open.
//
// Keys: arrows move (Up/Left back, Down/Right on, across pages), PgUp/PgDn
// turn the page, Home/End go to the first/last candidate, 1-9 pick on the
// page, Enter (or Space alone) picks the active one, Esc, Backspace, F9 or
// Tab close. A click picks too (with `trustedOnly`, the person's own click
// only, never one a page script made). Insert (or the button below the
// list) asks to add a word for the text, as does Enter when there is no
// candidate.

export const kPageSize = 9;

// The items of a Hanja reply (`result` from parseResult) for `word`:
// {value, annotation, reading, replaced}. `reading` is the part of the
// word a candidate stands for when it is shorter than the word, and
// `replaced` its length in UTF-16 units (what a pick replaces).
export function candidateItems(word, result) {
  const chars = Array.from(word);
  return result.candidates.map((value, k) => {
    const reading = chars.slice(0, result.lengths[k]).join('');
    return {
      value,
      annotation: result.annotations[k] || '',
      reading: reading === word ? '' : reading,
      replaced: reading.length,
    };
  });
}

export class CandidateWindow {
  // `panel`: the element that holds the window (in a shadow root).
  // `onpick(item)` is called after the window has closed, and so is
  // `onadd()` (optional: without it, no button to add a word).
  // `trustedOnly`: clicks that a script made (isTrusted false) do nothing.
  constructor(panel, onpick, onadd = null, {trustedOnly = false} = {}) {
    this.panel = panel;
    const trusted = (event) => !trustedOnly || event.isTrusted;
    this.onpick = onpick;
    this.onadd = onadd;
    this.list = document.createElement('div');
    this.list.setAttribute('role', 'listbox');
    this.list.className = 'list';
    this.pageLabel = document.createElement('div');
    this.pageLabel.className = 'page';
    this.pageLabel.setAttribute('aria-hidden', 'true');
    // The focus stays in the field, so the active candidate is told to
    // screen readers through a live region.
    this.announcer = document.createElement('div');
    this.announcer.className = 'announcer';
    this.announcer.setAttribute('role', 'status');
    this.announcer.setAttribute('aria-live', 'polite');
    panel.append(this.list, this.pageLabel);
    panel.after(this.announcer);
    if (onadd) {
      this.addButton = document.createElement('button');
      this.addButton.type = 'button';
      this.addButton.className = 'add';
      this.addButton.tabIndex = -1;
      this.addButton.textContent = '＋ 새 단어 Add a word (Ins)';
      this.addButton.addEventListener('click', (event) => {
        if (trusted(event)) this.add();
      });
      panel.append(this.addButton);
    }
    this.items = [];
    this.active = 0;
    // The focus never leaves the field.
    panel.addEventListener('mousedown', (event) => event.preventDefault());
    panel.addEventListener('click', (event) => {
      if (!trusted(event)) return;
      const option = event.target.closest('[role="option"]');
      if (option) this.pick(Number(option.dataset.index));
    });
  }

  get isOpen() {
    return !this.panel.hidden;
  }

  // Shows `items` ({value, annotation, reading}), labelled `label`.
  open(items, label) {
    this.items = items;
    this.active = 0;
    this.list.setAttribute('aria-label', label);
    this.panel.hidden = false;
    this.render();
  }

  close() {
    if (!this.isOpen) return;
    this.panel.hidden = true;
    this.list.textContent = '';
    this.announcer.textContent = '';
    this.items = [];
  }

  pick(index) {
    const item = this.items[index];
    if (!item) return;
    this.close();
    this.onpick(item);
  }

  add() {
    if (!this.onadd) return;
    this.close();
    this.onadd();
  }

  move(index) {
    this.active = Math.max(0, Math.min(this.items.length - 1, index));
    this.render();
  }

  // Returns 'handled', 'closed' (the key closed the window and has done
  // its job) or 'other' (the key is not the window's; it stays open).
  handleKey(event) {
    const page = Math.floor(this.active / kPageSize);
    const digit = /^(Digit|Numpad)([1-9])$/.exec(event.code);
    const number = digit ? Number(digit[2]) : 0;
    const modified =
      event.shiftKey || event.ctrlKey || event.altKey || event.metaKey;
    // Shift+1 is "!", not 1.
    if (number && !modified) {
      this.pick(page * kPageSize + number - 1);
      return 'handled';
    }
    // The list is a column: Up and Down move along it, and Left and Right
    // turn the page, as in ibus-hangul's vertical table.
    switch (event.key) {
      case 'ArrowDown':
        this.move(this.active + 1);
        return 'handled';
      case 'ArrowUp':
        this.move(this.active - 1);
        return 'handled';
      case 'ArrowRight':
      case 'PageDown':
        this.move(
          Math.min(
            (page + 1) * kPageSize + (this.active % kPageSize),
            this.items.length - 1,
          ),
        );
        return 'handled';
      case 'ArrowLeft':
      case 'PageUp':
        this.move(this.active - kPageSize);
        return 'handled';
      case 'Home':
        this.move(0);
        return 'handled';
      case 'End':
        this.move(this.items.length - 1);
        return 'handled';
      case ' ':
        // Shift+Space and the like are the toggle keys' and shortcuts.
        if (modified) return 'other';
      // fall through
      case 'Enter':
        if (this.items.length === 0 && event.key === 'Enter') {
          this.add();
        } else {
          this.pick(this.active);
        }
        return 'handled';
      case 'Insert':
        if (!this.onadd) return 'other';
        this.add();
        return 'handled';
      case 'Escape':
      case 'Backspace': // backs out of the window, deleting nothing
      case 'Tab':
      case 'F9':
      case 'HanjaMode':
        this.close();
        return 'handled';
      default:
        return 'other';
    }
  }

  render() {
    const page = Math.floor(this.active / kPageSize);
    const pages = Math.ceil(this.items.length / kPageSize);
    const first = page * kPageSize;
    this.list.textContent = '';
    this.items.slice(first, first + kPageSize).forEach((item, k) => {
      const index = first + k;
      const option = document.createElement('div');
      option.setAttribute('role', 'option');
      option.id = `candidate-${index}`;
      option.dataset.index = index;
      option.setAttribute('aria-selected', index === this.active);
      option.setAttribute('aria-posinset', index + 1);
      option.setAttribute('aria-setsize', this.items.length);
      const number = document.createElement('span');
      number.className = 'number';
      number.textContent = k + 1;
      number.setAttribute('aria-hidden', 'true');
      const value = document.createElement('span');
      value.className = 'value';
      value.textContent = item.value;
      option.append(number, value);
      // A blank candidate (the ideographic space) shows its extent and
      // code point.
      const blank = item.value.trim() === '';
      if (blank) value.classList.add('blank');
      // A candidate for a shorter part of the text says which part.
      if (item.reading) {
        const reading = document.createElement('span');
        reading.className = 'reading';
        reading.textContent = item.reading;
        option.append(reading);
      }
      const annotation =
        item.annotation ||
        (blank
          ? [...item.value]
              .map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase()}`)
              .join(' ')
          : '');
      if (annotation) {
        const note = document.createElement('span');
        note.className = 'note';
        note.textContent = annotation;
        option.append(note);
      }
      this.list.append(option);
    });
    this.list.setAttribute('aria-activedescendant', `candidate-${this.active}`);
    // A window cut short by a small viewport scrolls to the active one.
    this.list
      .querySelector('[aria-selected="true"]')
      ?.scrollIntoView({block: 'nearest'});
    this.pageLabel.textContent = pages > 1 ? `${page + 1} / ${pages}` : '';
    const active = this.items[this.active];
    this.announcer.textContent = active
      ? `${active.value} ${
          active.annotation
        } (${this.active + 1} / ${this.items.length})`
      : '';
  }
}
