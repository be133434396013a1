// WordEditor: a small editor of the person's dictionary for a page of its
// own (the demo page, an extension's popup or options page): add, edit
// and remove own words; learning on or off and "forget what was
// learned"; export to and import from a file in the table format;
// remove everything. A file is read in a worker and bounded (word_table.js
// kImportBytesMax, kImportEntriesMax); at most the first hundred bad lines
// are listed. Builds its elements inside `container` (the page
// styles them: classes start with "words-"); every text from the
// dictionary or a file is set as text, never as HTML.
//
//   new WordEditor(container, dictionary, {attachInput});
//
// `attachInput(input)` (optional) makes the editor's text fields compose
// Hangul, e.g. (input) => attach(input, {transport: ime.shareEngine()}),
// and returns the controller, or anything with its idle(): a word is
// saved once the keys typed into the fields have been applied.

import {readTableFile} from './table_exchange.js';
import {kImportBytesMax, kImportEntriesMax} from './word_table.js';

const kShown = 300;
const kExportName = 'hangul-words.txt';

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, properties);
  node.append(...children);
  return node;
}

function button(text, onclick, className = '') {
  const node = element('button', {
    type: 'button',
    textContent: text,
    className,
  });
  node.addEventListener('click', onclick);
  return node;
}

export class WordEditor {
  constructor(container, dictionary, {attachInput = null} = {}) {
    this.dictionary = dictionary;
    this.editing = null; // the {reading, word} being edited, or null
    this.controllers = [];
    const input = (name, label) => {
      const field = element('input', {
        name,
        autocomplete: 'off',
        spellcheck: false,
        className: 'words-input',
      });
      field.setAttribute('aria-label', label);
      field.placeholder = label;
      const controller = attachInput?.(field);
      if (controller) this.controllers.push(controller);
      return field;
    };
    this.reading = input('reading', '읽기 Reading');
    this.word = input('word', '단어 Word');
    this.note = input('note', '설명 Note (선택 optional)');
    this.save = element('button', {type: 'submit', textContent: '더하기 Add'});
    this.cancel = button('취소 Cancel', () => this.stopEditing());
    this.cancel.hidden = true;
    this.form = element(
      'form',
      {className: 'words-form'},
      this.reading,
      this.word,
      this.note,
      this.save,
      this.cancel,
    );
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.submit();
    });
    this.message = element('p', {className: 'words-message'});
    this.message.setAttribute('role', 'status');
    this.errors = element('ol', {className: 'words-errors'});

    this.learning = element('input', {type: 'checkbox'});
    this.learning.addEventListener('change', () =>
      dictionary.setLearning(this.learning.checked),
    );
    const learning = element(
      'label',
      {className: 'words-learning'},
      this.learning,
      ' 고른 후보를 앞으로 · Learn from picks',
    );
    const forget = button(
      '배운 순서 잊기 · Forget what was learned',
      async () => {
        await dictionary.forgetLearned();
        this.say('배운 순서를 잊었습니다 · The learned order is forgotten.');
      },
      'words-forget',
    );
    this.file = element('input', {
      type: 'file',
      accept: '.txt,text/plain',
      className: 'words-file',
    });
    this.file.addEventListener('change', () => this.importFile());
    const importButton = button(
      '가져오기 · Import…',
      () => this.file.click(),
      'words-import',
    );
    const exportButton = button(
      '내보내기 · Export',
      () => this.exportFile(),
      'words-export',
    );
    this.clear = button(
      '모두 지우기 · Remove everything',
      () => this.clearAll(),
      'words-clear',
    );
    const limits = element('span', {
      className: 'words-limits',
      textContent: `(${kImportBytesMax / 1048576} MiB, ${kImportEntriesMax.toLocaleString(
        'en',
      )} 항목까지 · files up to ${kImportBytesMax / 1048576} MiB and ${kImportEntriesMax.toLocaleString(
        'en',
      )} entries)`,
    });
    const tools = element(
      'div',
      {className: 'words-tools'},
      learning,
      forget,
      exportButton,
      importButton,
      limits,
      this.file,
      this.clear,
    );

    this.filter = element('input', {
      type: 'search',
      className: 'words-filter',
      placeholder: '찾기 · Find',
    });
    this.filter.setAttribute('aria-label', '찾기 · Find');
    this.filter.addEventListener('input', () => this.render());
    this.count = element('span', {className: 'words-count'});
    this.list = element('tbody');
    const head = element(
      'thead',
      {},
      element(
        'tr',
        {},
        ...['읽기 Reading', '단어 Word', '설명 Note', ''].map((text) =>
          element('th', {textContent: text}),
        ),
      ),
    );
    this.table = element('table', {className: 'words-list'}, head, this.list);
    this.more = element('p', {className: 'words-more'});

    container.append(
      this.form,
      this.message,
      this.errors,
      tools,
      element('div', {className: 'words-find'}, this.filter, this.count),
      this.table,
      this.more,
    );
    dictionary.addEventListener('change', () => this.render());
    dictionary.ready.then(() => this.render());
    this.render();
  }

  say(text, errors = []) {
    this.message.textContent = text;
    this.errors.replaceChildren(
      ...errors.map(({line, text: bad, message}) =>
        element('li', {textContent: `${line}: ${message} — “${bad}”`}),
      ),
    );
  }

  async submit() {
    await Promise.all(this.controllers.map((controller) => controller.idle()));
    const entry = {
      reading: this.reading.value,
      word: this.word.value,
      note: this.note.value,
    };
    const problem = this.editing
      ? await this.dictionary.editWord(this.editing, entry)
      : await this.dictionary.addWord(entry);
    if (problem) {
      this.say(problem);
      return;
    }
    this.say(
      this.editing
        ? `고쳤습니다 · Changed: ${entry.reading} → ${entry.word}`
        : `더했습니다 · Added: ${entry.reading} → ${entry.word}`,
    );
    this.stopEditing();
  }

  edit(entry) {
    this.editing = {reading: entry.reading, word: entry.word};
    this.reading.value = entry.reading;
    this.word.value = entry.word;
    this.note.value = entry.note;
    this.save.textContent = '고치기 Save';
    this.cancel.hidden = false;
    this.word.focus();
  }

  stopEditing() {
    this.editing = null;
    this.form.reset();
    this.save.textContent = '더하기 Add';
    this.cancel.hidden = true;
  }

  exportFile() {
    const blob = new Blob([this.dictionary.exportTable()], {
      type: 'text/plain;charset=utf-8',
    });
    const url = URL.createObjectURL(blob);
    const link = element('a', {href: url, download: kExportName});
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async importFile() {
    const file = this.file.files[0];
    if (!file) return;
    this.file.value = '';
    this.say(`읽는 중 · Reading “${file.name}”…`);
    let parsed;
    try {
      parsed = await readTableFile(file);
    } catch (error) {
      this.say(
        `가져오지 못했습니다 · “${file.name}” was not imported: ${error.message}`,
      );
      return;
    }
    const {added, already, errors, errorCount, cut} =
      await this.dictionary.importParsed(parsed);
    await this.dictionary.saved();
    const listed =
      errorCount > errors.length ? ` (the first ${errors.length} listed)` : '';
    const rest = cut
      ? `; only the first ${kImportEntriesMax.toLocaleString(
          'en',
        )} entries were read`
      : '';
    this.say(
      `가져왔습니다 · Imported “${file.name}”: ${added} added, ${
        already
      } already there, ${errorCount} bad line${
        errorCount === 1 ? '' : 's'
      }${listed}${rest}`,
      errors,
    );
  }

  // Two clicks: the first asks, the second (within a few seconds) removes.
  async clearAll() {
    if (!this.clear.dataset.armed) {
      this.clear.dataset.armed = 'yes';
      this.clear.textContent =
        '정말 지울까요? · Click again to remove everything';
      setTimeout(() => this.disarm(), 5000);
      return;
    }
    this.disarm();
    await this.dictionary.clear();
    this.say('모두 지웠습니다 · Everything was removed.');
  }

  disarm() {
    delete this.clear.dataset.armed;
    this.clear.textContent = '모두 지우기 · Remove everything';
  }

  render() {
    this.learning.checked = this.dictionary.learning;
    const find = this.filter.value.trim();
    const all = this.dictionary.words();
    const words = find
      ? all.filter(
          ({reading, word, note}) =>
            reading.includes(find) ||
            word.includes(find) ||
            note.includes(find),
        )
      : all;
    this.count.textContent = `${all.length} 단어 words`;
    this.list.replaceChildren(
      ...words.slice(0, kShown).map((entry) =>
        element(
          'tr',
          {},
          element('td', {
            textContent: entry.reading,
            className: 'words-reading',
          }),
          element('td', {textContent: entry.word, className: 'words-word'}),
          element('td', {textContent: entry.note, className: 'words-note'}),
          element(
            'td',
            {className: 'words-actions'},
            button('고치기 Edit', () => this.edit(entry), 'words-edit'),
            button(
              '지우기 Remove',
              () => this.dictionary.removeWord(entry.reading, entry.word),
              'words-remove',
            ),
          ),
        ),
      ),
    );
    this.more.textContent =
      words.length > kShown
        ? `… ${words.length - kShown} 더 · more (찾기로 좁히세요 · narrow with Find)`
        : '';
  }
}
