// Keys typed before the engine's replies are in, on the embedding page of
// embedding_site.mjs, whose message-port field can hold its replies back:
// keys typed after F9 go to the candidate window once it opens, then to
// the text, in order and in the mode they were typed in; a key waiting for
// replies never acts on a field that took the focus meanwhile; and in the
// window, modifiers alone change nothing.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {EmbeddingSite, kPorted} from './embedding_site.mjs';
import {typeKeys} from './keyboard.mjs';

let site;
let page;

before(async () => {
  site = await EmbeddingSite.open();
  page = site.page;
});

after(() => site?.close());

const settled = (id) => site.settled(id);
const valueOf = (id) => site.valueOf(id);
const clear = (id) => site.clear(id);
const shownCandidates = () => site.shownCandidates();

test('keys typed after F9 before the window opens go to the window, then to the text', async () => {
  const open = () =>
    page.evaluate((field) => window.imes[field].state.candidates, kPorted);
  // Learning off, so that the order stays the same from case to case;
  // Right Alt toggles too.
  const toggleKeys = await page.evaluate(async (field) => {
    const ime = window.imes[field];
    ime.setLayout('2');
    await ime.dictionary.setLearning(false);
    const keys = ime.state.toggleKeys;
    ime.setToggleKeys([...keys, 'AltRight']);
    return keys;
  }, kPorted);
  await clear(kPorted);
  await typeKeys(page, 'gksrnr{F9}');
  await page.waitForFunction(
    (field) => window.imes[field].state.candidates,
    kPorted,
  );
  const values = await shownCandidates();
  await typeKeys(page, '{Escape}');
  assert.ok(values.length >= 3, `${values}`);
  // [what is typed after 한국 while the engine's reply is held back, the
  // text it leaves]
  const cases = [
    ['{F9}3', values[2]],
    ['{F9}{ArrowDown}{ArrowDown}{Enter}', values[2]],
    ['{F9}{Escape}rk', '한국가'],
    ['{F9}rk', '한국가'],
    ['{F9}{F9}{F9}2', values[1]],
    // A toggle typed after keys is read after them, whichever key it is.
    ['{F9}rk{Shift+Space}rk', '한국가rk'],
    ['{F9}rk{AltRight}rk', '한국가rk'],
  ];
  for (const [keys, text] of cases) {
    await clear(kPorted);
    await typeKeys(page, 'gksrnr');
    await settled(kPorted);
    await page.evaluate(() => {
      window.holdReplies = true;
    });
    await typeKeys(page, keys);
    assert.equal(await open(), false, keys);
    assert.equal(await valueOf(kPorted), '한국', `${keys}: nothing typed yet`);
    await page.evaluate(() => window.releaseReplies());
    await settled(kPorted);
    assert.equal(await valueOf(kPorted), text, keys);
    assert.equal(await open(), false, keys);
    await page.evaluate((field) => window.imes[field].setHangul(true), kPorted);
  }
  // Insert, the window's key to add a word, opens the form for 한국.
  await clear(kPorted);
  await typeKeys(page, 'gksrnr');
  await settled(kPorted);
  await page.evaluate(() => {
    window.holdReplies = true;
  });
  await typeKeys(page, '{F9}{Insert}');
  await page.evaluate(() => window.releaseReplies());
  const reading = page.locator('[data-hangul-ime] .word-form [name="reading"]');
  await reading.waitFor();
  assert.equal(await reading.inputValue(), '한국');
  await typeKeys(page, '{Escape}');
  await reading.waitFor({state: 'hidden'});
  // Tab leaves the field at once, and no window opens.
  await clear(kPorted);
  await typeKeys(page, 'gksrnr');
  await settled(kPorted);
  await page.evaluate(() => {
    window.holdReplies = true;
  });
  await typeKeys(page, '{F9}{Tab}');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'bottom');
  await page.evaluate(() => window.releaseReplies());
  await settled(kPorted);
  assert.equal(await valueOf(kPorted), '한국');
  assert.equal(await open(), false);
  await page.focus(`#${kPorted}`);
  assert.equal(await open(), false);
  // No Hangul before the caret, so no window: the keys are typed.
  await clear(kPorted);
  await typeKeys(page, '{F9}rk');
  await settled(kPorted);
  assert.equal(await valueOf(kPorted), '가');
  await page.evaluate(
    async ([field, keys]) => {
      window.imes[field].setLayout('39');
      window.imes[field].setToggleKeys(keys);
      await window.imes[field].dictionary.setLearning(true);
    },
    [kPorted, toggleKeys],
  );
});

test('a key waiting for replies does not act on a field that took the focus meanwhile', async () => {
  await page.evaluate(() => {
    const input = document.getElementById('input');
    input.value = 'abc';
    input.setSelectionRange(3, 3);
  });
  await clear(kPorted);
  await page.evaluate(() => {
    window.holdReplies = true;
  });
  // Layout "39" on this field: 한.
  await typeKeys(page, 'mfs{ArrowLeft}{Shift+Home}');
  await page.focus('#input');
  const caret = () =>
    page.evaluate(() => {
      const input = document.getElementById('input');
      return [input.selectionStart, input.selectionEnd];
    });
  assert.deepEqual(await caret(), [3, 3]);
  await page.evaluate(() => window.releaseReplies());
  await settled(kPorted);
  assert.equal(await valueOf(kPorted), '한');
  assert.deepEqual(await caret(), [3, 3]);
  assert.equal(await valueOf('input'), 'abc');
});

test('in the candidate window, modifiers alone change nothing, Shift+Space toggles, Backspace only closes', async () => {
  const id = 'area';
  await page.evaluate(
    (field) => window.imes[field].dictionary.setLearning(false),
    id,
  );
  await clear(id);
  await typeKeys(page, 'gksrnr{F9}');
  await page.waitForFunction(
    (field) => window.imes[field].state.candidates,
    id,
  );
  const values = await shownCandidates();
  await typeKeys(page, '{Escape}');
  // [keys typed after 한국, the text they leave]
  const cases = [
    ['{F9}{ShiftLeft}{ControlLeft}{ShiftRight}3', values[2]],
    ['{F9}{Shift+Space}rk{Shift+Space}gks', '한국rk한'],
    ['{F9}{ArrowDown}{Space}', values[1]],
    ['{F9}{Backspace}', '한국'],
    ['{F9}{Shift+1}', '한국!'],
  ];
  for (const [keys, text] of cases) {
    await clear(id);
    await typeKeys(page, `gksrnr${keys}`);
    await settled(id);
    assert.equal(await valueOf(id), text, keys);
    assert.deepEqual(
      await page.evaluate((field) => {
        const {hangul, candidates} = window.imes[field].state;
        return {hangul, candidates};
      }, id),
      {hangul: true, candidates: false},
      keys,
    );
  }
  await page.evaluate(
    (field) => window.imes[field].dictionary.setLearning(true),
    id,
  );
});

// Last: it lets the message-port field go.
test('a field let go while replies are due still gets their text, then its instance closes', async () => {
  await clear(kPorted);
  await page.evaluate(() => {
    window.holdReplies = true;
  });
  // Layout "39": 한, then the focus moves on at once, as Tab does when a
  // page lets go of the field it leaves.
  await typeKeys(page, 'mfs');
  const events = await page.evaluate((field) => {
    const ime = window.imes[field];
    const seen = [];
    ime.addEventListener('statechange', () => seen.push('statechange'));
    ime.detach();
    document.getElementById('area').focus();
    window.releaseReplies();
    return ime.idle().then(() => seen);
  }, kPorted);
  assert.equal(await valueOf(kPorted), '한');
  assert.deepEqual(events, [], 'no event after detach');
  assert.equal(
    await page.evaluate(
      (field) => window.imes[field].state.connection,
      kPorted,
    ),
    'closed',
  );
  await page.focus(`#${kPorted}`);
  await typeKeys(page, 'rk');
  assert.equal(await valueOf(kPorted), '한rk');
});
