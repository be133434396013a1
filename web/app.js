// The demo page: the library of ime/ attached to the page's text area,
// exactly as any other page would attach it, and the page's own controls
// around it: the layout selector (kept in localStorage), the Right Alt
// choice, the Hangul/Latin and Hanja buttons, the status line, and the
// editor of the person's dictionary.

import {attach, kLayouts} from './ime.js';
import {WordEditor} from './ime/word_editor.js';

const kLayoutKey = 'hangul-ime.layout';
const kRightAltKey = 'hangul-ime.right-alt';

const $ = (id) => document.getElementById(id);

function load(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    return null; // storage disabled: defaults serve
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    // Not kept across reloads, but used now.
  }
}

function toggleKeys(rightAlt) {
  return rightAlt
    ? ['Shift+Space', 'HangulMode', 'AltRight']
    : ['Shift+Space', 'HangulMode'];
}

const text = $('text');
const saved = load(kLayoutKey);
const layout = kLayouts.some(([id]) => id === saved) ? saved : '2';
const rightAlt = load(kRightAltKey) === 'on';
const ime = attach(text, {layout, toggleKeys: toggleKeys(rightAlt)});

const select = $('layout');
for (const [id, korean, english] of kLayouts) {
  select.append(new Option(`${korean} · ${english} (${id})`, id));
}
select.value = layout;
// The focus stays on the selector, so arrow keys can go on choosing.
select.addEventListener('change', () => {
  ime.setLayout(select.value);
  store(kLayoutKey, select.value);
});

$('right-alt').checked = rightAlt;
$('right-alt').addEventListener('change', (event) => {
  store(kRightAltKey, event.target.checked ? 'on' : 'off');
  ime.setToggleKeys(toggleKeys(event.target.checked));
});

// A click on the buttons leaves the focus in the text.
for (const button of [$('mode'), $('hanja'), $('phrase')]) {
  button.addEventListener('mousedown', (event) => event.preventDefault());
}
$('mode').addEventListener('click', () => ime.setHangul(!ime.state.hangul));
$('hanja').addEventListener('click', () => {
  text.focus();
  ime.openCandidates();
});
$('phrase').addEventListener('click', () => {
  text.focus();
  ime.convertPhrase();
});

function showState(state) {
  // Busy while typed keys still await their replies.
  $('status').setAttribute('aria-busy', String(state.busy));
  // The syllable in progress, drawn at the caret, is not in the text yet.
  $('status').dataset.preedit = state.preedit;
  const connection = $('status-connection');
  connection.dataset.state = state.connection;
  connection.textContent = {
    connecting: '연결 중… Connecting',
    open: '연결됨 Connected',
    closed: '끊김 Disconnected',
  }[state.connection];
  const tables = $('status-tables');
  tables.dataset.state = state.tables;
  tables.textContent = {
    loading: '사전 읽는 중… Tables loading',
    loaded: '사전 준비됨 Tables loaded',
    missing: '사전 없음 Tables not loaded',
  }[state.tables];
  const [id, korean, english] = kLayouts.find(
    ([known]) => known === state.layout,
  );
  const status = $('status-layout');
  status.dataset.layout = id;
  status.textContent = `${korean} · ${english} (${id})`;
  const mode = $('status-mode');
  mode.dataset.mode = state.hangul ? 'hangul' : 'latin';
  mode.textContent = state.hangul ? '한글 Hangul' : '영문 Latin';
  $('mode').textContent = state.hangul ? '한' : 'A';
  $('mode').setAttribute('aria-pressed', String(state.hangul));
}

ime.addEventListener('statechange', (event) => showState(event.detail));
ime.addEventListener('notice', (event) => {
  $('message').textContent = event.detail.message;
});
showState(ime.state);

// The editor's fields compose too, over the text area's connection; each
// is attached when first focused.
new WordEditor($('words-editor'), ime.dictionary, {
  attachInput: (input) => {
    let controller = null;
    input.addEventListener(
      'focus',
      () => {
        controller = attach(input, {
          transport: ime.shareEngine(),
          dictionary: ime.dictionary,
          layout: ime.state.layout,
          toggleKeys: toggleKeys($('right-alt').checked),
        });
      },
      {once: true},
    );
    return {idle: () => (controller ? controller.idle() : Promise.resolve())};
  },
});
text.addEventListener('input', () => {
  $('message').textContent = '';
});
text.focus();
