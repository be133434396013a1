// The demo page typed on as a person types: every key from keyboard.mjs,
// Shift and Control pressed and released as keys of their own, with the
// `code` and `key` of a US keyboard. One table of typed keys and the text
// they leave, one of editing keys in the middle of a syllable.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchBrowser, shownText, startServer} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(server.url);
  await page.waitForSelector('#status-connection[data-state="open"]');
});

after(async () => {
  await browser?.close();
  const code = await server?.stop();
  assert.equal(code, 0, `the server exited with ${code}: ${server?.stderr}`);
});

// An empty text area on `layout`, with the focus.
async function fresh(layout) {
  await page.selectOption('#layout', layout);
  await page.waitForSelector(`#status-layout[data-layout="${layout}"]`);
  await page.fill('#text', '');
  await page.focus('#text');
}

async function settled() {
  await page.waitForSelector('#status[aria-busy="false"]', {state: 'attached'});
}

async function type(keys) {
  await typeKeys(page, keys);
  await settled();
}

const text = async () => (await shownText(page)).text;
const focus = () => page.evaluate(() => document.activeElement.id);

test('typed keys leave the text a desktop input method leaves', async () => {
  const cases = [
    // layout, keys (see keyboard.mjs), text
    ['2', 'dl{Shift+t}ek', '있다'],
    ['2', 'd{Shift+p}', '예'],
    ['2', 'r{Shift+o}', '걔'],
    ['2', 'go{Shift+t}djdy', '했어요'],
    ['2', 'dk{Shift+r}', '앆'],
    [
      '2',
      'dkssudgktpdy. wjsms gksrnrdlsdlqslek!',
      '안녕하세요. 저는 한국인입니다!',
    ],
    ['2', 'dl{Control}{Alt}{Shift}{CapsLock}{CapsLock}tek', '잇다'],
    ['2', 'rk{Shift+Space}abc{Shift+Space}rk', '가abc가'],
    ['39', 'mfskbxjt jd3yexkd.', '한국어 입력기.'],
    ['3f', 'mfskbxjt jd3yexkd mr2uf?', '한국어 입력기 했다!'],
  ];
  for (const [layout, keys, expected] of cases) {
    await fresh(layout);
    await type(keys);
    assert.equal(await text(), expected, `${layout}: ${keys}`);
  }
  assert.deepEqual(page.errors, []);
});

test('a key that composes nothing finishes the syllable, then does its own job', async () => {
  const cases = [
    // keys, text (or a pattern it matches), caret
    ['cjtwnf{Enter}enfwo{ArrowUp}rk', '첫줄가\n둘재', 3],
    ['rk{Enter}{ArrowUp}sk{ArrowDown}ek', '나가\n다', 4],
    ['rksk{ArrowLeft}ek', '가다나', 2],
    ['rk{Home}sk{ArrowRight}ek', '나가다', 3],
    ['rk{Home}sk{End}ek', '나가다', 3],
    ['rk{Enter}sk{Enter}ek{PageUp}fk', /^라가\n/, null],
    ['rk{Enter}sk{ArrowUp}{Home}ek{PageDown}fk', /\n나라$/, null],
    ['rk{Home}sk{Delete}', '나', 1],
    ['rk sk{Enter}ek', '가 나\n다', 5],
    ['rk{Escape}r', '가ㄱ', 2],
    ['rk{Shift+ArrowLeft}sk', '나', 1],
    ['rksk{Control+a}ek', '다', 1],
    ['rksk{Control+Backspace}ek', '다', 1],
  ];
  for (const [keys, expected, caret] of cases) {
    await fresh('2');
    await type(keys);
    if (expected instanceof RegExp) {
      // A page up or down in a short box: the first or the last line.
      assert.match(await text(), expected, keys);
    } else {
      assert.equal(await text(), expected, keys);
      assert.equal((await shownText(page)).caret, caret, keys);
    }
    assert.equal(await focus(), 'text', keys);
  }

  // Tab leaves the box, the syllable finished.
  await fresh('2');
  await type('rk{Tab}');
  assert.notEqual(await focus(), 'text');
  await page.focus('#text');
  await type('r');
  assert.equal(await text(), '가ㄱ');
});

test('undo and redo step through Hangul and the Latin typed before it', async () => {
  await fresh('2');
  await type('{Shift+Space}abc {Shift+Space}rksk');
  assert.equal(await text(), 'abc 가나');
  const seen = new Set();
  for (let k = 0; k < 20 && (await text()) !== ''; k++) {
    await type('{Control+z}');
    seen.add(await text());
  }
  assert.equal(await text(), '', `undo went through ${[...seen]}`);
  assert.ok(seen.has('abc '), `undo passes the Latin: ${[...seen]}`);
  for (let k = 0; k < 20 && (await text()) !== 'abc 가나'; k++) {
    await type('{Control+Shift+z}');
  }
  assert.equal(await text(), 'abc 가나');
  // Undo typed mid-syllable waits for the keys before it, finishes the
  // syllable, then takes back the last syllable (라, never half of it).
  await type('{Enter}ekfk{Control+z}');
  assert.equal(await text(), 'abc 가나\n다');
});

test('the caret stays in view after many lines', async () => {
  await fresh('2');
  await type('rk{Enter}'.repeat(30) + 'sk');
  const view = await page.evaluate(() => {
    const area = document.getElementById('text');
    return {
      top: area.scrollTop,
      height: area.clientHeight,
      scrollHeight: area.scrollHeight,
    };
  });
  assert.ok(view.top > 0, 'the box scrolled');
  // The underline of the syllable in progress is inside the box too.
  // The underline of the syllable in progress is inside the box too, once
  // the box has scrolled (a frame later).
  await page.waitForFunction(
    () => {
      const box = document.getElementById('text').getBoundingClientRect();
      const line = document
        .querySelector('[data-hangul-ime]')
        .shadowRoot.querySelector('.preedit')
        .getBoundingClientRect();
      return line.top >= box.top && line.bottom <= box.bottom && line.width > 2;
    },
    null,
    {timeout: 2000},
  );
});

test('a click elsewhere finishes the syllable; a layout change keeps the focus', async () => {
  await fresh('2');
  await type('rk');
  await page.click('#help');
  await page.focus('#text');
  await type('r');
  assert.equal(await text(), '가ㄱ');

  await page.focus('#layout');
  for (const expected of ['2y', '39']) {
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector(`#status-layout[data-layout="${expected}"]`);
    assert.equal(await focus(), 'layout');
  }
});

test('Right Alt toggles once chosen, and the choice is kept across a reload', async () => {
  await fresh('2');
  await type('rk{AltRight}rk');
  assert.equal(await text(), '가가', 'not a toggle until chosen');
  await page.check('#right-alt');
  await fresh('2');
  await type('rk{AltRight}rk{AltRight}rk');
  assert.equal(await text(), '가rk가');
  assert.equal(await page.getAttribute('#status-mode', 'data-mode'), 'hangul');
  await page.reload();
  await page.waitForSelector('#status-connection[data-state="open"]');
  assert.ok(await page.isChecked('#right-alt'));
  await fresh('2');
  await type('{AltRight}rk');
  assert.equal(await text(), 'rk');
  await page.uncheck('#right-alt');
});
