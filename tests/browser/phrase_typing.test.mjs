// Shift+F9 on the embedding page of embedding_site.mjs: the line before the
// caret, or the selection, converted at once as the engine chooses (its
// reply, asked for apart over a socket of the test's own, is the oracle),
// then word by word with the arrows, the digits and Esc; one undo step;
// the changed words learned; keys typed before the reply held.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {EmbeddingSite, kPorted} from './embedding_site.mjs';
import {ask, connectEngine} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

let site;
let page;
let socket;

before(async () => {
  site = await EmbeddingSite.open();
  page = site.page;
  socket = connectEngine(site.server.url);
  await socket.opened;
});

after(async () => {
  socket?.close();
  await site?.close();
});

const kField = 'area';
const valueOf = () => site.valueOf(kField);
const settled = () => site.settled(kField);

// The engine's own segments for `text`: [[reading, [candidate, ...]], ...].
async function segmentsOf(text) {
  const reply = JSON.parse(
    await ask(socket, JSON.stringify({app: 'ime', phrase: text})),
  );
  assert.equal(reply[0], 'SUCCESS', JSON.stringify(reply));
  return reply[1];
}

// The text with segment k's choice given by `choices[k]` (default 0).
function joined(segments, choices = {}) {
  return segments
    .map(([reading, list], k) =>
      list.length ? list[choices[k] ?? 0] : reading,
    )
    .join('');
}

// Index of the k-th segment that has candidates.
function word(segments, k) {
  return segments
    .map(([, list], index) => (list.length ? index : -1))
    .filter((index) => index >= 0)[k];
}

const windowOpen = () =>
  page.evaluate((field) => window.imes[field].state.candidates, kField);

// 국가는 법률로 on the 2-set layout; the last syllable still in progress.
const kKeys = 'rnrrksms qjqfbffh';
const kText = '국가는 법률로';

test('Shift+F9 converts the line before the caret; the arrows change it word by word; Esc puts it back', async () => {
  await page.evaluate(
    (field) => window.imes[field].dictionary.setLearning(false),
    kField,
  );
  const segments = await segmentsOf(kText);
  const first = word(segments, 0);
  const second = word(segments, 1);
  assert.ok(segments[first][1].length >= 2, JSON.stringify(segments));
  await site.clear(kField);
  await typeKeys(page, `${kKeys}{Shift+F9}`);
  await settled();
  assert.equal(await valueOf(), joined(segments));
  assert.equal(await windowOpen(), true);
  assert.deepEqual(
    (await site.shownCandidates()).slice(0, 2),
    segments[first][1].slice(0, 2),
  );
  // ↓ changes the first word in the text; → goes to the next word, whose
  // candidates the window then shows.
  await typeKeys(page, '{ArrowDown}');
  await settled();
  assert.equal(await valueOf(), joined(segments, {[first]: 1}));
  await typeKeys(page, '{ArrowRight}');
  assert.deepEqual((await site.shownCandidates())[0], segments[second][1][0]);
  // Esc: the Hangul as typed, and the window closed.
  await typeKeys(page, '{Escape}');
  await settled();
  assert.equal(await valueOf(), kText);
  assert.equal(await windowOpen(), false);
  // Enter keeps the conversion and types no new line; one undo step takes
  // the whole conversion back.
  await typeKeys(page, '{Shift+F9}{Enter}');
  await settled();
  assert.equal(await valueOf(), joined(segments));
  await typeKeys(page, '{Control+z}');
  assert.equal(await valueOf(), kText);
  // Any other key keeps it and is typed: a space after the phrase.
  await typeKeys(page, '{Shift+F9}{Space}');
  await settled();
  assert.equal(await valueOf(), `${joined(segments)} `);
});

test('a selection is converted alone; keys typed before the reply are held', async () => {
  const segments = await segmentsOf('법률');
  // The message-port field, whose replies wait on cue: 법률 selected, and
  // Shift+F9 ↓ Enter typed before any reply.
  await site.clear(kPorted);
  await page.evaluate((field) => {
    const element = document.getElementById(field);
    element.value = `국가는 법률로 `;
    element.setSelectionRange(4, 6);
    window.holdReplies = true;
  }, kPorted);
  await typeKeys(page, '{Shift+F9}{ArrowDown}{Enter}');
  assert.equal(await site.valueOf(kPorted), '국가는 법률로 ');
  await page.evaluate(() => window.releaseReplies());
  await site.settled(kPorted);
  assert.equal(
    await site.valueOf(kPorted),
    `국가는 ${joined(segments, {0: 1})}로 `,
  );
  // Nothing to convert: the text stays, and no window opens.
  await site.clear(kField);
  await typeKeys(page, '{Shift+Space}abc{Shift+F9}');
  await settled();
  assert.equal(await valueOf(), 'abc');
  assert.equal(await windowOpen(), false);
  await page.evaluate((field) => window.imes[field].setHangul(true), kField);
});

test('a word changed in a phrase is learned and chosen next time', async () => {
  await page.evaluate(
    (field) => window.imes[field].dictionary.setLearning(true),
    kField,
  );
  const segments = await segmentsOf(kText);
  const first = word(segments, 0);
  const other = segments[first][1][1];
  await site.clear(kField);
  await typeKeys(page, `${kKeys}{Shift+F9}2{Enter}`);
  await settled();
  assert.equal(await valueOf(), joined(segments, {[first]: 1}));
  // Typed again, the learned word is the engine's choice for its reading.
  await site.clear(kField);
  await typeKeys(page, `${kKeys}{Shift+F9}{Enter}`);
  await settled();
  const text = await valueOf();
  assert.ok(text.startsWith(other), `${text} starts with ${other}`);
  await page.evaluate(
    (field) => window.imes[field].dictionary.forgetLearned(),
    kField,
  );
});
