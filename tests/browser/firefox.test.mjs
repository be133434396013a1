// The Firefox edition of the extension in Debian's Firefox ESR, driven
// over WebDriver BiDi with the native host registered in a throwaway
// HOME: the typing cases of the Chromium extension test, and the host
// missing.
import assert from 'node:assert/strict';
import {mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';
import {servePages} from './extension_harness.mjs';
import {keyboardOf, launchFirefoxWithExtension} from './firefox_harness.mjs';

const fields = `<!doctype html><meta charset="utf-8">
<style>input, textarea, [contenteditable] { display: block; width: 420px;
  margin: 0 0 10px; font: 18px sans-serif; padding: 4px; }</style>
<input id="input"><textarea id="textarea"></textarea>
<div id="editor" contenteditable="true" style="min-height:2em;border:1px solid"></div>`;
const pages = {
  '/fields.html': fields,
  '/outer.html': `<!doctype html><iframe src="OTHER/fields.html" width="600" height="200"></iframe>`,
};

let server;
let firefox;
before(async () => {
  server = await servePages(pages);
  pages['/outer.html'] = pages['/outer.html'].replace(
    'OTHER/',
    server.otherOrigin,
  );
  firefox = await launchFirefoxWithExtension();
});
after(async () => {
  await firefox?.close();
  await server?.close();
});

// The value (or text) of `selector` in `frame`.
const textOf = (frame, selector) =>
  frame.$eval(selector, (element) =>
    'value' in element ? element.value : element.innerText.replace(/\n$/, ''),
  );

async function waitForText(frame, selector, expected, ms = 10000) {
  let last;
  await waitFor(
    async () => (last = await textOf(frame, selector)) === expected,
    ms,
    `${selector} to read ${expected}`,
  ).catch((error) => {
    error.message += `; it reads ${JSON.stringify(last)}`;
    throw error;
  });
}

// Focuses a field and waits until its engine answers: Hangul on, "rk",
// Hangul off, which finishes the syllable (drawn at the caret until then),
// and Backspace over what went in, until it composes (가); each try leaves
// the field as it was, empty, and the tab in Latin.
async function focusField(page, frame, selector) {
  await frame.click(selector);
  const keys = keyboardOf(page);
  await waitFor(
    async () => {
      await typeKeys(keys, '{Shift+Space}rk{Shift+Space}');
      const text = await waitFor(
        () => textOf(frame, selector),
        15000,
        `a key in ${selector}`,
      );
      for (let i = 0; i < text.length; i++) await typeKeys(keys, '{Backspace}');
      await waitForText(frame, selector, '');
      // Latin keys: the tab started in Hangul (its site was left so), and
      // the probe's first Shift+Space turned it off.
      if (text === 'rk') await typeKeys(keys, '{Shift+Space}');
      return text === '가';
    },
    20000,
    `the engine in ${selector}`,
  );
}

async function openPage(path) {
  const page = await firefox.browser.newPage();
  await page.goto(server.url + path.replace(/^\//, ''));
  return page;
}

test('types in Firefox: Latin until Shift+Space, then Hangul and Hanja', async () => {
  const page = await openPage('/fields.html');
  const keys = keyboardOf(page);
  await focusField(page, page, '#input');
  // The first field ever focused gets the notice that says how to switch.
  assert.equal(
    await page.evaluate(
      () => document.querySelectorAll('hangul-ime-notice').length,
    ),
    1,
  );
  // Shift+Space again finishes the last syllable and goes back to Latin.
  await typeKeys(keys, 'hi{Shift+Space}dkssud{Shift+Space}');
  await waitForText(page, '#input', 'hi안녕');

  await focusField(page, page, '#textarea');
  await typeKeys(keys, '{Shift+Space}dkssud dlTek{Shift+Space}');
  await waitForText(page, '#textarea', '안녕 있다');

  await focusField(page, page, '#editor');
  // The candidate window is out of the page's reach (a closed shadow
  // root), so the test picks by the table's order, where 韓國 is the third
  // of 한국's (after 寒國 and 寒菊); a digit typed before the window opens
  // waits for it. The field's engine has answered, so its tables are in.
  await typeKeys(keys, '{Shift+Space}gksrnr{F9}{Digit3}');
  await waitForText(page, '#editor', '韓國');
  await page.close();
});

test('types in Firefox: a field in a frame of another origin', async () => {
  const page = await openPage('/outer.html');
  const frame = await waitFor(
    () => page.frames().find((f) => f.url().includes('localhost')),
    10000,
    'the frame',
  );
  await frame.waitForSelector('#textarea');
  await focusField(page, frame, '#textarea');
  await typeKeys(keyboardOf(page), '{Shift+Space}dkssud{Shift+Space}');
  await waitForText(frame, '#textarea', '안녕');
  // Once only: no notice in this page.
  assert.equal(
    await frame.evaluate(() => document.querySelector('hangul-ime-notice')),
    null,
  );
  await page.close();
});

// A host manifest in the throwaway HOME that points at `program`, or
// holds `text` instead of a manifest.
async function spoilHost(home, {program, text}) {
  const folder = path.join(home, '.mozilla', 'native-messaging-hosts');
  const file = path.join(folder, 'hangul_engine.native_host.json');
  if (text !== undefined) {
    await writeFile(file, text);
    return;
  }
  const manifest = JSON.parse(await readFile(file, 'utf8'));
  manifest.path = program;
  await writeFile(file, JSON.stringify(manifest));
}

test('a host missing, broken or gone: a notice, and typing stays Latin', async () => {
  const scratch = await mkdtemp(path.join(tmpdir(), 'hangul-badhost-'));
  const quitter = path.join(scratch, 'quits-at-once');
  await writeFile(quitter, '#!/bin/sh\nexit 1\n', {mode: 0o755});
  // [what, installHost, how the host is spoilt]
  const cases = [
    ['no manifest', false, null],
    [
      'a corrupted manifest',
      true,
      {text: '{"name": "hangul_engine.native_host", '},
    ],
    ['a removed program', true, {program: path.join(scratch, 'gone')}],
    ['a host that exits at once', true, {program: quitter}],
  ];
  try {
    for (const [what, installHost, spoil] of cases) {
      const bare = await launchFirefoxWithExtension({
        installHost,
        prepareHome: (home) => spoil && spoilHost(home, spoil),
      });
      try {
        const page = await bare.browser.newPage();
        await page.goto(`${server.url}fields.html`);
        await page.click('#textarea');
        const keys = keyboardOf(page);
        // The first key in Hangul asks for the engine, which is unusable:
        // the keys go in as typed, and the notice beside the field says so.
        await typeKeys(keys, 'ab{Shift+Space}dkssud');
        await waitForText(page, '#textarea', 'abdkssud', 20000);
        assert.notEqual(
          await page.evaluate(() =>
            document.querySelector('hangul-ime-notice'),
          ),
          null,
          what,
        );
      } finally {
        await bare.close();
      }
    }
  } finally {
    await rm(scratch, {recursive: true, force: true});
  }
});
