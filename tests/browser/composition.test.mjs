// The library's composition state without a browser: the reading of
// keystroke replies (web/ime/composer.js) and the key decisions
// (web/ime/keys.js), from tables. key_pipeline.test.mjs types through
// both on the real engine.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {hangulWordStart, latinKey, splitReply} from '../../web/ime/composer.js';
import {KeyReader} from '../../web/ime/keys.js';

test('splitReply commits the final characters and keeps the last one composing', () => {
  const cases = [
    // run, characters, key counts, expected {commit, preedit, run}
    ['dks', ['안'], [3], {commit: '', preedit: '안', run: 'dks'}],
    ['dkss', ['안', 'ㄴ'], [3, 1], {commit: '안', preedit: 'ㄴ', run: 's'}],
    ['rkrk', ['가', '가'], [2, 2], {commit: '가', preedit: '가', run: 'rk'}],
    [
      'rkskek',
      ['가', '나', '다'],
      [2, 2, 2],
      {commit: '가나', preedit: '다', run: 'ek'},
    ],
    // a three-set syllable written as conjoining jamo stays one preedit
    [
      'kx',
      ['\u1100', '\u1160', '\u11a8'],
      [2, 1, 1],
      {commit: '', preedit: '\u1100\u1160\u11a8', run: 'kx'},
    ],
    // counts that do not add up to the run's keys (as with conjoining
    // jamo) cannot place a cut: the whole run stays composing
    [
      'fkx',
      ['ㅏ', '\u1100', '\u1160', '\u11a8'],
      [1, 1, 1, 1],
      {commit: '', preedit: 'ㅏ\u1100\u1160\u11a8', run: 'fkx'},
    ],
    // what the layout maps to itself is committed at once
    ['rk1', ['가', '1'], [2, 1], {commit: '가1', preedit: '', run: ''}],
    ['.', ['.'], [1], {commit: '.', preedit: '', run: ''}],
    // counts that leave no key for the last character: the same
    ['ab', ['가', '나'], [2, 1], {commit: '', preedit: '가나', run: 'ab'}],
    // keys that compose nothing
    ['   ', null, null, {commit: '', preedit: '', run: ''}],
  ];
  for (const [run, chars, counts, expected] of cases) {
    assert.deepEqual(splitReply(run, chars, counts), expected, run);
  }
});

test('latinKey takes ASCII keys as they are and maps other keys by position', () => {
  const cases = [
    // key, code, shift, caps lock, expected
    ['r', 'KeyR', false, false, 'r'],
    ['R', 'KeyR', true, false, 'R'],
    ['R', 'KeyR', false, false, 'R'], // a key sent without its Shift
    ['ㄱ', 'KeyR', false, false, 'r'],
    ['Process', 'KeyR', true, false, 'R'],
    ['Process', 'KeyR', false, true, 'R'],
    ['Process', 'KeyR', true, true, 'r'],
    ['é', 'Digit2', false, false, '2'],
    ['é', 'Digit2', true, false, '@'],
    ['ü', 'BracketLeft', false, false, '['],
    [' ', 'Space', false, false, ''],
    ['Enter', 'Enter', false, false, ''],
    ['Backspace', 'Backspace', false, false, ''],
    ['F9', 'F9', false, false, ''],
    ['Dead', 'Quote', true, false, '"'],
  ];
  for (const [key, code, shift, caps, expected] of cases) {
    assert.equal(latinKey(key, code, shift, caps), expected, `${key} ${code}`);
  }
});

test('hangulWordStart finds the Hangul run that ends at the caret', () => {
  const cases = [
    // text with | at the caret, expected word
    ['저는 한국은|', '한국은'],
    ['한국|은', '한국'],
    ['abc한|', '한'],
    ['ㄱ|', 'ㄱ'],
    ['한국 |', ''],
    ['|', ''],
    ['가'.repeat(20) + '|', '가'.repeat(16)],
  ];
  for (const [marked, word] of cases) {
    const caret = marked.indexOf('|');
    const text = marked.replace('|', '');
    assert.equal(text.slice(hangulWordStart(text, caret), caret), word, marked);
  }
});

test('KeyReader leaves the system input method and modifiers alone', () => {
  const event = (fields) => ({
    key: '',
    code: '',
    shiftKey: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    repeat: false,
    isComposing: false,
    keyCode: 0,
    ...fields,
  });
  const composing = {hangul: true, composing: true};
  const idle = {hangul: true, composing: false};
  const latin = {hangul: false, composing: false};
  const cases = [
    // event, state, expected action
    [{key: 'r', code: 'KeyR'}, idle, {type: 'compose', key: 'r'}],
    [
      {key: 'R', code: 'KeyR', shiftKey: true},
      idle,
      {type: 'compose', key: 'R'},
    ],
    [{key: 'ㄱ', code: 'KeyR'}, idle, {type: 'compose', key: 'r'}],
    [{key: 'r', code: 'KeyR'}, latin, {type: 'none'}],
    [{key: 'Process', code: 'KeyR', keyCode: 229}, composing, {type: 'none'}],
    [{key: 'r', code: 'KeyR', isComposing: true}, composing, {type: 'none'}],
    [{key: 'Dead', code: 'Quote'}, composing, {type: 'none'}],
    [
      {key: 'Shift', code: 'ShiftLeft', shiftKey: true},
      composing,
      {type: 'none'},
    ],
    [
      {key: 'Control', code: 'ControlRight', ctrlKey: true},
      composing,
      {type: 'none'},
    ],
    [{key: 'CapsLock', code: 'CapsLock'}, composing, {type: 'none'}],
    [{key: 'Meta', code: 'MetaLeft', metaKey: true}, composing, {type: 'none'}],
    [{key: ' ', code: 'Space', shiftKey: true}, composing, {type: 'toggle'}],
    [
      {key: ' ', code: 'Space', shiftKey: true, ctrlKey: true},
      composing,
      {type: 'finish'},
    ],
    [{key: 'HangulMode', code: 'Lang1'}, idle, {type: 'toggle'}],
    [{key: 'HangulMode', code: 'AltRight'}, idle, {type: 'toggle'}],
    [{key: 'F9', code: 'F9'}, latin, {type: 'hanja'}],
    [{key: 'HanjaMode', code: 'Lang2'}, idle, {type: 'hanja'}],
    [{key: ' ', code: 'Space'}, composing, {type: 'finish'}],
    [{key: ' ', code: 'Space'}, idle, {type: 'none'}],
    [{key: 'ArrowUp', code: 'ArrowUp'}, composing, {type: 'finish'}],
    [{key: 'ArrowUp', code: 'ArrowUp'}, idle, {type: 'none'}],
    [{key: 'Backspace', code: 'Backspace'}, composing, {type: 'backspace'}],
    [
      {key: 'Backspace', code: 'Backspace', ctrlKey: true},
      composing,
      {type: 'finish'},
    ],
    [{key: 'Backspace', code: 'Backspace'}, idle, {type: 'none'}],
    [{key: 'c', code: 'KeyC', ctrlKey: true}, composing, {type: 'finish'}],
    [{key: 'c', code: 'KeyC', ctrlKey: true}, idle, {type: 'none'}],
  ];
  for (const [fields, state, expected] of cases) {
    const reader = new KeyReader();
    assert.deepEqual(
      reader.keydown(event(fields), state),
      expected,
      JSON.stringify([fields, state]),
    );
  }

  // Right Alt toggles on release, only when chosen and pressed alone.
  const altRight = event({key: 'Alt', code: 'AltRight', altKey: true});
  const chosen = new KeyReader(['AltRight']);
  assert.equal(chosen.keydown(altRight, idle).type, 'none');
  assert.equal(chosen.keyup(altRight).type, 'toggle');
  chosen.keydown(altRight, idle);
  chosen.keydown(event({key: 'r', code: 'KeyR', altKey: true}), idle);
  assert.equal(chosen.keyup(altRight).type, 'none', 'AltGr+r is not a toggle');
  const unchosen = new KeyReader();
  unchosen.keydown(altRight, idle);
  assert.equal(unchosen.keyup(altRight).type, 'none');
});
