// The library's composition state without a browser: the reading of
// keystroke replies (web/ime/composer.js), the key decisions
// (web/ime/keys.js), and both together on the real engine through its
// command-line host, from tables of typed keys.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';
import {after, before, test} from 'node:test';

import {
  Composer,
  hangulWordStart,
  latinKey,
  splitReply,
} from '../../web/ime/composer.js';
import {EngineClient, parseResult} from '../../web/ime/engine_client.js';
import {KeyReader} from '../../web/ime/keys.js';
import {kLayouts} from '../../web/ime/layouts.js';
import {engine} from './harness.mjs';
import {keyEvents} from './keyboard.mjs';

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

// A transport (web/ime/transport.js) over the command-line host: one
// request per line in, one reply per line out.
class CommandLineTransport {
  constructor() {
    this.state = 'connecting';
    this.onmessage = () => {};
    this.onstatechange = () => {};
    this.child = spawn(engine, [], {stdio: ['pipe', 'pipe', 'inherit']});
    createInterface({input: this.child.stdout}).on('line', (line) =>
      this.onmessage(line),
    );
    setImmediate(() => {
      this.state = 'open';
      this.onstatechange('open');
    });
  }

  send(text) {
    this.child.stdin.write(`${text}\n`);
  }

  close() {
    this.state = 'closed';
    this.child.stdin.end();
  }
}

let client;
before(async () => {
  await new Promise((resolve) => {
    client = new EngineClient(new CommandLineTransport(), (state) => {
      if (state === 'open') resolve();
    });
  });
});
after(() => client.close());

// Types `script` (keyboard.mjs) into a text that ends at the caret, as the
// library does: each keydown is read by a KeyReader, composing keys go to
// the engine, a key that finishes the syllable then does its own job
// (Space and Enter insert, others change nothing here). Returns the text.
async function typeOn(layout, script) {
  client.send({app: 'ime', keyboard: layout});
  const keys = new KeyReader(['Shift+Space', 'HangulMode', 'AltRight']);
  const composer = new Composer();
  composer.setLayout(layout);
  let hangul = true;
  let text = '';
  // The text without the preedit, which every reply replaces.
  const committed = () => text.slice(0, text.length - composer.preedit.length);
  for (const event of keyEvents(script)) {
    const action =
      event.type === 'keydown'
        ? keys.keydown(event, {hangul, composing: composer.composing})
        : keys.keyup(event);
    if (action.type === 'toggle') {
      composer.finish();
      hangul = !hangul;
    } else if (action.type === 'compose' || action.type === 'backspace') {
      const run =
        action.type === 'compose'
          ? composer.keysWith(action.key)
          : composer.keysWithoutLast();
      if (!run) {
        text = committed() + composer.erase().text;
        continue;
      }
      const result = parseResult(
        await client.request({app: 'ime', text: run, num: 0}),
      );
      const before = committed();
      text =
        before + composer.accept(run, result.candidates, result.lengths).text;
    } else if (event.type === 'keydown') {
      if (action.type === 'finish') composer.finish();
      if (!event.ctrlKey && !event.altKey && !event.metaKey) {
        if (event.key === ' ') text += ' ';
        if (event.key === 'Enter') text += '\n';
        if (/^[ -~]$/.test(event.key) && event.key !== ' ') text += event.key;
        if (event.key === 'Backspace') text = text.slice(0, -1);
      }
    }
  }
  return text;
}

test('keys typed with Shift as a key of its own compose as on a desktop input method', async () => {
  const cases = [
    // layout, keys (keyboard.mjs), text left
    ['2', 'dl{Shift+t}ek', '있다'],
    ['2', 'd{Shift+p}', '예'],
    ['2', 'r{Shift+o}', '걔'],
    ['2', 'go{Shift+t}djdy', '했어요'],
    ['2', 'goTdjdy', '했어요'],
    ['2', 'dk{Shift+r}', '앆'],
    ['2', 'dkssud{Shift+Space}hello{Shift+Space}gktpdy', '안녕hello하세요'],
    // Control, Alt and Meta alone, CapsLock too, change nothing
    ['2', 'dl{Control}{Alt}{Meta}t{CapsLock}ek', '잇다'],
    // Right Alt pressed and released alone toggles; Backspace takes keys back
    ['2', 'rk{AltRight}rk{AltRight}rk', '가rk가'],
    ['2', 'dkssk{Backspace}{Backspace}', '안'],
    ['2', 'dkssk{Backspace}{Backspace}{Backspace}', ''],
    ['39', 'mfskbxjt jd3yexkd.', '한국어 입력기.'],
    ['3f', 'mfskbxjt jd3yexkd mr2uf?', '한국어 입력기 했다!'],
  ];
  for (const [layout, script, expected] of cases) {
    assert.equal(
      await typeOn(layout, script),
      expected,
      `${layout}: ${script}`,
    );
  }
});

test('typed key by key, every layout gives what the engine composes of the whole run at once', async () => {
  // Random runs of letters, Shift included, from a fixed seed: the
  // library commits a piece of the run only where the keys after cannot
  // change it.
  let seed = 20261213;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return Math.floor((seed / 2 ** 31) * n);
  };
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ';
  const failures = [];
  for (const [layout] of kLayouts) {
    for (let n = 0; n < 25; n++) {
      const script = Array.from(
        {length: 3 + random(14)},
        () => letters[random(letters.length)],
      ).join('');
      client.send({app: 'ime', keyboard: layout});
      const whole = parseResult(
        await client.request({app: 'ime', text: script, num: 0}),
      ).candidates.join('');
      const typed = await typeOn(layout, script);
      if (typed !== whole) {
        failures.push(`${layout}: ${script} gave ${typed}, not ${whole}`);
      }
    }
  }
  assert.deepEqual(failures, []);
});
