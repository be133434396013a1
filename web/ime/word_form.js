// WordForm: "add a word", opened from the candidate window at the caret,
// in the library's shadow root. Three fields (reading, word, note) that
// the caller makes compose Hangul (attachInput), Enter to add, Esc to go
// back to the text. Everything shown is set as text.

const kStyle = `
.word-form {
  position: absolute; box-sizing: border-box; pointer-events: auto;
  width: min(22em, calc(100vw - 8px)); padding: 10px 12px;
  background: #fff; border: 1px solid #cfd6e2; border-radius: 8px;
  box-shadow: 0 6px 20px rgba(20, 30, 60, 0.18);
  display: grid; grid-template-columns: auto 1fr; gap: 6px 8px;
  align-items: center; font-size: 14px; overflow-y: auto;
}
.word-form .title { grid-column: 1 / -1; font-weight: bold; }
.word-form input {
  font: inherit; font-size: 16px; padding: 3px 6px; min-width: 0;
  border: 1px solid #cfd6e2; border-radius: 5px; color: #1d2330;
}
.word-form input:focus { outline: 2px solid #2457d6; outline-offset: 0; }
.word-form .error { grid-column: 1 / -1; color: #b3261e; min-height: 1em; }
.word-form .error:empty { display: none; }
.word-form .buttons { grid-column: 1 / -1; display: flex; gap: 6px;
                      justify-content: flex-end; }
.word-form button {
  font: inherit; padding: 3px 10px; border: 1px solid #cfd6e2;
  border-radius: 5px; background: #fff; color: #1d2330; cursor: pointer;
}
.word-form button[type="submit"] { background: #2457d6; color: #fff;
                                   border-color: #2457d6; }
`;

export class WordForm {
  // `layer`: the element of the shadow root to draw in.
  // `attachInput(input)`: makes an input compose; returns a controller
  // whose detach() is called when the form closes.
  // `onsave({reading, word, note})`: resolves with '' once added, or why
  // not. `onclose(saved)`: the form has closed. `trustedOnly`: a submit
  // or click that a script made (isTrusted false) does nothing.
  constructor(layer, {attachInput, onsave, onclose, trustedOnly = false}) {
    const trusted = (event) => !trustedOnly || event.isTrusted;
    this.attachInput = attachInput;
    this.onsave = onsave;
    this.onclose = onclose;
    this.controllers = [];
    const style = document.createElement('style');
    style.textContent = kStyle;
    layer.getRootNode().append(style);
    this.form = document.createElement('form');
    this.form.className = 'word-form';
    this.form.hidden = true;
    this.form.setAttribute('aria-label', '새 단어 · Add a word');
    const title = document.createElement('div');
    title.className = 'title';
    title.textContent = '새 단어 · Add a word';
    this.form.append(title);
    const field = (name, label) => {
      const caption = document.createElement('label');
      caption.textContent = label;
      const input = document.createElement('input');
      input.name = name;
      input.autocomplete = 'off';
      input.spellcheck = false;
      caption.htmlFor = input.id = `word-form-${name}`;
      this.form.append(caption, input);
      return input;
    };
    this.reading = field('reading', '읽기 Reading');
    this.word = field('word', '단어 Word');
    this.note = field('note', '설명 Note');
    this.error = document.createElement('div');
    this.error.className = 'error';
    this.error.setAttribute('role', 'alert');
    const buttons = document.createElement('div');
    buttons.className = 'buttons';
    const add = document.createElement('button');
    add.type = 'submit';
    add.textContent = '더하기 Add';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = '취소 Cancel';
    cancel.addEventListener('click', (event) => {
      if (trusted(event)) this.close(false);
    });
    buttons.append(cancel, add);
    this.form.append(this.error, buttons);
    layer.append(this.form);
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (trusted(event)) this.save();
    });
    this.form.addEventListener('keydown', (event) => {
      if (!trusted(event)) return;
      if (event.key === 'Escape' && !event.defaultPrevented) {
        event.preventDefault();
        this.close(false);
      }
    });
    this.form.addEventListener('focusout', () =>
      setTimeout(() => {
        // Focus gone elsewhere on the page (not to another field here, nor
        // away from the window): the form is done.
        if (
          this.isOpen &&
          document.hasFocus() &&
          !this.form.contains(this.form.getRootNode().activeElement)
        ) {
          this.close(false);
        }
      }),
    );
  }

  get isOpen() {
    return !this.form.hidden;
  }

  // Opens with `reading` filled in, the focus on the word.
  open(reading, place) {
    this.form.hidden = false;
    this.reading.value = reading;
    this.word.value = '';
    this.note.value = '';
    this.error.textContent = '';
    this.place(place);
    this.controllers = [this.reading, this.word, this.note].map((input) =>
      this.attachInput(input),
    );
    this.word.focus();
  }

  // `place(form)`: positions the form (in viewport coordinates).
  place(place) {
    if (this.isOpen) place(this.form);
  }

  async save() {
    for (const controller of this.controllers) await controller.idle();
    const problem = await this.onsave({
      reading: this.reading.value,
      word: this.word.value,
      note: this.note.value,
    });
    if (problem) {
      this.error.textContent = problem;
      return;
    }
    this.close(true);
  }

  close(saved) {
    if (!this.isOpen) return;
    this.form.hidden = true;
    for (const controller of this.controllers) controller.detach();
    this.controllers = [];
    this.onclose(saved);
  }
}
