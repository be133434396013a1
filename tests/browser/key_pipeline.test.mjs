// The key pipeline of a field (web/ime/key_pipeline.js) without a
// browser, on the real engine through its command-line host: keys typed
// into a model of a field, key by key and at full speed, from tables of
// typed keys.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';
import {after, before, test} from 'node:test';

import {hangulWordStart} from '../../web/ime/composer.js';
import {EngineClient, parseResult} from '../../web/ime/engine_client.js';
import {KeyPipeline} from '../../web/ime/key_pipeline.js';
import {kLayouts} from '../../web/ime/layouts.js';
import {engine} from './harness.mjs';
import {keyEvents} from './keyboard.mjs';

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

// A field as the pipeline sees it (web/ime/key_pipeline.js), with what
// a browser does for the keys the input method leaves alone: a text, a
// caret, and `page`, what the page's handlers see, in order. A chat box
// sends its text on Enter.
const kMoves = {
  ArrowLeft: (field) => Math.max(0, field.caret - 1),
  ArrowRight: (field) => Math.min(field.text.length, field.caret + 1),
  Home: (field) => field.text.lastIndexOf('\n', field.caret - 1) + 1,
};

class TextField {
  constructor({text = '', chat = false} = {}) {
    this.text = text;
    this.caret = text.length;
    this.chat = chat;
    this.sent = [];
    this.page = [];
    this.focused = true;
    this.connected = true;
    this.readsDom = false;
  }

  insert(text) {
    if (!this.connected) return false;
    this.text =
      this.text.slice(0, this.caret) + text + this.text.slice(this.caret);
    this.caret += text.length;
    this.page.push(`input ${text}`);
    return false;
  }

  compositionUpdate(preedit) {
    this.composing = true;
    this.page.push(`compositionupdate ${preedit}`);
  }

  compositionEnd() {
    if (this.composing) this.page.push('compositionend');
    this.composing = false;
  }

  targetOf() {
    return this;
  }

  standIn(event) {
    this.page.push(`${event.type} Process`);
  }

  keyupAgain(event) {
    if (this.focused) this.page.push(`keyup ${event.key}`);
  }

  async keyAgain(event) {
    if (!this.focused) return;
    this.page.push(`keydown ${event.key}`);
    this.browserDefault(event);
  }

  // What the browser does for a keydown no handler stopped.
  browserDefault(event) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === 'Enter' && this.chat) {
      this.sent.push(this.text);
      this.text = '';
      this.caret = 0;
    } else if (event.key === 'Enter') {
      this.insert('\n');
    } else if (event.key === 'Backspace' && this.caret > 0) {
      this.text =
        this.text.slice(0, this.caret - 1) + this.text.slice(this.caret);
      this.caret--;
    } else if (kMoves[event.key]) {
      this.caret = kMoves[event.key](this);
    } else if (event.key.length === 1) {
      this.insert(event.key);
    }
  }

  // Keys that move the caret or edit.
  replayable(event) {
    return (
      event.key.length === 1 ||
      ['Enter', 'Backspace', 'Delete'].includes(event.key) ||
      event.key in kMoves
    );
  }

  editorTurn() {
    return Promise.resolve();
  }

  revealCaret() {}
}

// A pipeline for `field` over the engine. F9 asks, in turn, for the word
// before the caret, as the conversion does: `asked` gets it.
function pipelineFor(field, layout, asked = [], engine = client) {
  engine.send({app: 'ime', keyboard: layout});
  const pipeline = new KeyPipeline(
    field,
    {
      request: (message) => engine.request(message),
      send: (message) => engine.send(message),
      takeKey: () => false,
      holdToggle: () => false,
      openCandidates: () =>
        pipeline.enqueue(() => {
          pipeline.finish();
          const before = field.text.slice(0, field.caret);
          asked.push(before.slice(hangulWordStart(before, before.length)));
        }),
      convertPhrase: () => {},
      changed: () => {},
      notice: (message) => {
        if (engine === client) assert.fail(message);
        field.page.push(`notice ${message}`);
      },
    },
    {
      app: 'ime',
      layout,
      hangul: true,
      toggleKeys: ['Shift+Space', 'HangulMode', 'AltRight'],
    },
  );
  return pipeline;
}

// Types `script` (keyboard.mjs) into `field` through the pipeline: at full
// speed (every key before any reply) or waiting for each key's replies.
// Returns what the person sees: the text with the syllable in progress at
// the caret.
async function typeInto(field, pipeline, script, {fullSpeed = false} = {}) {
  for (const event of keyEvents(script)) {
    if (event.type === 'keydown') {
      if (!pipeline.keydown(event)) {
        field.page.push(`keydown ${event.key}`);
        field.browserDefault(event);
      }
    } else if (!pipeline.keyup(event)) {
      field.page.push(`keyup ${event.key}`);
    }
    if (!fullSpeed) await pipeline.idle();
  }
  await pipeline.idle();
  const {text, caret} = field;
  return text.slice(0, caret) + pipeline.preedit + text.slice(caret);
}

async function typeOn(layout, script) {
  const field = new TextField();
  return typeInto(field, pipelineFor(field, layout), script);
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

test('typed key by key or at full speed, every layout gives what the engine composes of the whole run at once', async () => {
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
      for (const fullSpeed of [false, true]) {
        const field = new TextField();
        const pipeline = pipelineFor(field, layout);
        const typed = await typeInto(field, pipeline, script, {fullSpeed});
        if (typed !== whole) {
          failures.push(
            `${layout}: ${script}${fullSpeed ? ' at full speed' : ''} gave ${typed}, not ${whole}`,
          );
        }
      }
    }
  }
  assert.deepEqual(failures, []);
});

test('keys typed before the replies to the keys before them act on the text as it will be', async () => {
  const cases = [
    // what the field holds first, keys, then what the person sees, what a
    // chat box sent, and what F9 asked candidates for
    [{}, 'gks{Backspace}', {shown: '하'}],
    [{text: 'ab'}, 'gk{Backspace}{Backspace}{Backspace}', {shown: 'a'}],
    [{}, 'dkssud{ArrowLeft}rk', {shown: '안가녕'}],
    [{}, 'gks\ngks{Home}rk', {shown: '한\n가한'}],
    [{}, 'dkssud{Shift+Space}hi{Shift+Space}gk', {shown: '안녕hi하'}],
    [{}, 'rk{AltRight}rk{AltRight}rk', {shown: '가rk가'}],
    [{}, 'gksrnr{F9}', {shown: '한국', asked: ['한국']}],
    [{}, 'gksrnr {F9}', {shown: '한국 ', asked: ['']}],
    [{chat: true}, 'dkssud\ngkt', {shown: '핫', sent: ['안녕']}],
    [{chat: true}, 'gk\ndk\n', {shown: '', sent: ['하', '아']}],
  ];
  for (const [start, script, expected] of cases) {
    for (const fullSpeed of [false, true]) {
      const field = new TextField(start);
      const asked = [];
      const pipeline = pipelineFor(field, '2', asked);
      const shown = await typeInto(field, pipeline, script, {fullSpeed});
      assert.deepEqual(
        {shown, sent: field.sent, asked},
        {sent: [], asked: [], ...expected},
        `${script}${fullSpeed ? ' at full speed' : ''}`,
      );
    }
  }
});

test('the page sees stand-in keys, then the text, then the keys held for it, in order', async () => {
  const field = new TextField({chat: true});
  const pipeline = pipelineFor(field, '2');
  await typeInto(field, pipeline, 'gks\n', {fullSpeed: true});
  assert.deepEqual(field.sent, ['한']);
  assert.deepEqual(field.page, [
    'keydown Process',
    'keyup Process',
    'keydown Process',
    'keyup Process',
    'keydown Process',
    'keyup Process',
    // The reply to the last key stands for the replies before it.
    'compositionupdate 한',
    'compositionend',
    'input 한',
    'keydown Enter',
    'keyup Enter',
  ]);
});

test('replies still due when the field loses the focus end up in it, and no key is done elsewhere', async () => {
  const field = new TextField();
  const pipeline = pipelineFor(field, '2');
  for (const event of keyEvents('gks\n')) {
    if (event.type === 'keydown') pipeline.keydown(event);
    else pipeline.keyup(event);
  }
  // The focus moves before any reply is in.
  field.focused = false;
  pipeline.finishSoon();
  await pipeline.idle();
  assert.equal(field.text, '한');
  assert.equal(pipeline.composing, false);
  assert.ok(!field.page.includes('keydown Enter'), field.page.join(', '));

  // A field the page removed gets nothing, and nothing is thrown.
  const removed = new TextField();
  const later = pipelineFor(removed, '2');
  for (const event of keyEvents('gks')) {
    if (event.type === 'keydown') later.keydown(event);
  }
  removed.connected = false;
  later.finishSoon();
  await later.idle();
  assert.equal(removed.text, '');
});

test('keys whose requests fail go in as typed, at full speed and key by key', async () => {
  const gone = {
    send() {},
    request: () => Promise.reject(new Error('not connected')),
  };
  for (const fullSpeed of [false, true]) {
    const field = new TextField();
    const pipeline = pipelineFor(field, '2', [], gone);
    const shown = await typeInto(field, pipeline, 'gks', {fullSpeed});
    assert.equal(shown, 'gks');
    assert.ok(
      field.page.includes('notice 오류 Error: not connected'),
      field.page.join(', '),
    );
  }
});
