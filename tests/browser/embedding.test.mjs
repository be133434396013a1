// The library embedded in a page of another origin (embedding_site.mjs):
// every kind of field composes, a transport of the page's own carries the
// requests, and the candidate window opens at the caret inside the
// window. Screenshots of the candidate window at the caret in each kind of
// field go to the build folder's screenshots/.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {EmbeddingSite, kFields, kPorted} from './embedding_site.mjs';
import {screenshotDir, status, waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

let site;
let page;
let shots;

before(async () => {
  site = await EmbeddingSite.open();
  page = site.page;
  shots = await screenshotDir();
});

after(() => site?.close());

const settled = (id) => site.settled(id);
const valueOf = (id) => site.valueOf(id);
const clear = (id) => site.clear(id);

// The candidate window's box and the caret's, in viewport coordinates.
async function geometry(id) {
  return page.evaluate((field) => {
    const hosts = [...document.querySelectorAll('[data-hangul-ime]')];
    const panel = hosts
      .map((host) => host.shadowRoot.querySelector('.candidates'))
      .find((candidate) => !candidate.hidden);
    const box = panel.getBoundingClientRect();
    const style = getComputedStyle(panel);
    const corners = ({left, top, right, bottom}) => ({
      left,
      top,
      right,
      bottom,
    });
    return {
      panel: corners(box),
      // The last row, "add a word".
      footer: corners(panel.querySelector('.add').getBoundingClientRect()),
      // Candidates cut in two by the bottom of a list cut short.
      halves: [...panel.querySelectorAll('[role="option"]')].filter(
        (option) => {
          const list = panel
            .querySelector('[role="listbox"]')
            .getBoundingClientRect();
          const row = option.getBoundingClientRect();
          return row.top < list.bottom - 0.5 && row.bottom > list.bottom + 0.5;
        },
      ).length,
      field: document.getElementById(field).getBoundingClientRect().toJSON(),
      viewport: {width: innerWidth, height: innerHeight},
      background: style.backgroundColor,
      options: panel.querySelectorAll('[role="option"]').length,
      focus: document.activeElement.id,
    };
  }, id);
}

test('every kind of field composes through the library imported from the engine', async () => {
  for (const id of kFields) {
    await clear(id);
    await typeKeys(page, 'dl{Shift+t}ek go{Shift+t}djdy');
    await settled(id);
    assert.equal(await valueOf(id), '있다 했어요', id);
  }
  // The framework's model saw every edit, and its writes lost nothing
  // (keys typed faster than the replies go in as fewer, longer edits).
  assert.equal(await page.evaluate(() => window.model), '있다 했어요');
  const renders = await page.evaluate(() => window.renders);
  assert.ok(renders >= 3, `${renders} renders`);
  // Every edit went through the editing path, seen before and after.
  const types = new Set(await page.evaluate(() => window.inputTypes));
  assert.deepEqual([...types].sort(), [
    'beforeinput:insertText',
    'input:insertText',
  ]);
  assert.deepEqual(page.errors, []);
});

test("a transport of the page's own carries the requests, layout included", async () => {
  await clear(kPorted);
  await typeKeys(page, 'mfskgw');
  await settled(kPorted);
  assert.equal(await valueOf(kPorted), '한글');
  assert.equal(
    await page.evaluate((id) => window.imes[id].state.connection, kPorted),
    'open',
  );
});

test('a badge next to the focused field shows its mode', async () => {
  const badge = (id) =>
    page.evaluate((field) => {
      const shown = [...document.querySelectorAll('[data-hangul-ime]')]
        .map((host) => host.shadowRoot.querySelector('.badge'))
        .filter((element) => element.getClientRects().length > 0);
      const box = shown[0].getBoundingClientRect();
      return {
        count: shown.length,
        text: shown[0].textContent,
        badge: box.toJSON(),
        field: document.getElementById(field).getBoundingClientRect().toJSON(),
      };
    }, id);
  for (const id of ['area', 'framework']) {
    await clear(id);
    let now = await badge(id);
    const what = `${id}: ${JSON.stringify(now)}`;
    assert.equal(now.count, 1, what);
    assert.equal(now.text, '한', what);
    // At the field's top right, on its row and no other's.
    assert.ok(
      now.badge.top >= now.field.top - 1 &&
        now.badge.bottom <= now.field.bottom,
      what,
    );
    assert.ok(Math.abs(now.badge.left - now.field.right) < 40, what);
    await typeKeys(page, '{Shift+Space}');
    await settled(id);
    now = await badge(id);
    assert.equal(now.text, 'A', id);
    await typeKeys(page, '{Shift+Space}');
    await settled(id);
  }
});

test('the form reads the finished syllable on Enter', async () => {
  await clear('input');
  await typeKeys(page, 'gksrmf{Enter}');
  await settled('input');
  assert.deepEqual(await page.evaluate(() => window.submitted), ['한글']);
});

// The window of the tests' browser, and a narrow phone-sized one in which
// the window fits neither below nor above the caret and its list scrolls.
const kViewports = [
  [1000, 700, ''],
  [375, 400, '-375px'],
];

test('the candidate window opens at the caret of each field, inside the window', async () => {
  for (const [width, height, suffix] of kViewports) {
    await page.setViewportSize({width, height});
    for (const id of kFields) {
      await clear(id);
      await typeKeys(page, 'gksrnr{F9}');
      await page.waitForFunction(
        (field) => window.imes[field].state.candidates,
        id,
      );
      const shape = await geometry(id);
      const what = `${id} at ${width} px: ${JSON.stringify(shape)}`;
      assert.equal(shape.focus, id, what);
      assert.ok(shape.options > 1, what);
      // The page's `* { all: unset }` does not reach it.
      assert.equal(shape.background, 'rgb(255, 255, 255)', what);
      // The whole window, its last row included, is in sight.
      for (const box of [shape.panel, shape.footer]) {
        assert.ok(
          box.left >= 0 &&
            box.top >= 0 &&
            box.right <= shape.viewport.width &&
            box.bottom <= shape.viewport.height,
          what,
        );
      }
      assert.ok(
        shape.footer.top >= shape.panel.top &&
          shape.footer.bottom <= shape.panel.bottom,
        what,
      );
      assert.equal(shape.halves, 0, what);
      assert.ok(
        shape.panel.left < shape.field.right &&
          shape.panel.right > shape.field.left,
        what,
      );
      // The text is on the field's first line (under its 1 px border and
      // 6 px padding, 27 px high): the window is below it or above it and
      // never over it; above only when there is no more room below.
      const line = {top: shape.field.top + 7, bottom: shape.field.top + 34};
      const below = shape.panel.top >= line.bottom;
      assert.ok(below || shape.panel.bottom <= line.top, what);
      if (id === 'bottom') assert.ok(!below, what);
      if (!below) {
        assert.ok(shape.viewport.height - line.bottom < line.top, what);
      }
      await page.screenshot({
        path: path.join(shots, `embedded-${id}${suffix}.png`),
      });
      await typeKeys(page, '{Digit1}');
      await settled(id);
      const text = await valueOf(id);
      assert.notEqual(text, '한국', id);
      assert.equal(text.length, 2, `${id}: ${text}`);
    }
  }
  await page.setViewportSize({width: 1000, height: 700});
});

test("a single Hanja the tables give no meaning shows Unihan's, with its reading", async () => {
  // 갹: hanja.txt lists 蹻 second, with no meaning.
  const hanja = '蹻';
  const code = hanja.codePointAt(0).toString(16).toUpperCase();
  const unihan = execFileSync(
    'sh',
    ['-c', 'bzip2 -dc /usr/share/unicode/Unihan_Readings.txt.bz2'],
    {maxBuffer: 1 << 28, encoding: 'utf8'},
  );
  const definition = unihan
    .split('\n')
    .find((line) => line.startsWith(`U+${code}\tkDefinition\t`))
    .split('\t')[2];
  await clear('area');
  await typeKeys(page, 'rir{F9}');
  const note = () =>
    page.evaluate((value) => {
      const panel = [...document.querySelectorAll('[data-hangul-ime]')]
        .map((host) => host.shadowRoot.querySelector('.candidates'))
        .find((candidates) => !candidates.hidden);
      const option = [
        ...(panel?.querySelectorAll('[role="option"]') ?? []),
      ].find((row) => row.querySelector('.value').textContent === value);
      return option?.querySelector('.note')?.textContent ?? null;
    }, hanja);
  await waitFor(
    async () => (await note()) === `${definition} 갹`,
    5000,
    'the meaning',
  );
  await typeKeys(page, '{Escape}');
});

test('detach leaves the field to the browser and closes its instance', async () => {
  const hosts = () =>
    page.evaluate(() => document.querySelectorAll('[data-hangul-ime]').length);
  const before = await hosts();
  await page.evaluate(() => window.imes.area.detach());
  assert.equal(await hosts(), before - 1);
  await clear('area');
  await typeKeys(page, 'rk');
  assert.equal(await valueOf('area'), 'rk');
  // Six fields attached, one detached.
  await waitFor(
    async () => (await status(site.server.url)).instances === 5,
    5000,
    "the detached field's instance to go",
  );
});
