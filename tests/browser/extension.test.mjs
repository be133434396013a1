// The extension in Chromium with the native host installed into the
// profile: typing in the fields of loopback pages with a physical
// keyboard's keys, the popup, the host dying, the host missing, memory.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import path from 'node:path';

import {screenshotDir, waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';
import {hostPids, launchWithExtension, memoryOf, servePages, textOf,
        waitForText} from './extension_harness.mjs';

const fields = `<!doctype html><meta charset="utf-8"><title>Fields</title>
<style>
  body { font: 16px sans-serif; margin: 16px; }
  input, textarea, [contenteditable] { display: block; width: 420px;
    margin: 0 0 10px; font: 18px sans-serif; padding: 4px; }
</style>
<input id="input"> <input id="password" type="password">
<textarea id="textarea"></textarea>
<div id="editor" contenteditable="true" style="min-height:2em;border:1px solid"></div>`;

const pages = {
  '/fields.html': fields,
  '/outer.html': `<!doctype html><p>A frame of another origin:</p>
<iframe src="OTHER/fields.html" width="600" height="200"></iframe>`,
  // Re-renders its value from its own state on every input event, as a
  // framework's controlled field does.
  '/framework.html': `<!doctype html><input id="field">
<script>
  const field = document.getElementById('field');
  let state = '';
  field.addEventListener('input', () => {
    state = field.value;
    const {selectionStart, selectionEnd} = field;
    field.value = '';
    field.value = state;
    field.setSelectionRange(selectionStart, selectionEnd);
  });
</script>`,
  // Its own key handlers, CSS that tries to restyle everything, and a
  // content security policy that allows nothing from elsewhere.
  '/hostile.html': `<!doctype html>
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<style>
  * { all: unset !important; } textarea { display: block !important; }
  div, [data-hangul-ime] { display: none !important; }
</style><textarea id="textarea"></textarea>
<script>
  window.seen = [];
  document.addEventListener('keydown', (e) => window.seen.push(e.code), true);
  window.addEventListener('keyup', (e) => { e.stopPropagation(); });
</script>`,
  '/blank_frame.html': `<!doctype html><iframe id="blank"></iframe>
<script>
  const doc = document.getElementById('blank').contentDocument;
  doc.open();
  doc.write('<body contenteditable="true" style="min-height:3em"></body>');
  doc.close();
</script>`,
  '/frames20.html': `<!doctype html>${
    Array.from({length: 20}, (_, k) =>
      `<iframe id="f${k}" src="fields.html" width="300" height="120"></iframe>`)
        .join('')}`,
};

let server;
let browser;
before(async () => {
  server = await servePages(pages);
  pages['/outer.html'] = pages['/outer.html'].replace('OTHER/', server.otherOrigin);
  browser = await launchWithExtension();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const router = (expression) =>
  browser.worker.evaluate(`(() => { const r = globalThis.hangulRouter; return ${expression}; })()`);

// Waits until `count` instances have reached the engine (their transport
// opened and the library sent its layout).
async function instancesReady(count) {
  await waitFor(() => router(
      `r.status.state === 'ok' && [...r.instances.values()].filter((i) => i.requests > 0).length >= ${count}`),
  15000, `${count} instances`);
}

async function openPage(path) {
  const page = await browser.context.newPage();
  await page.goto(server.url + path.replace(/^\//, ''));
  return page;
}

// Focuses a field and waits until its new instance reaches the engine.
async function focusField(page, frame, selector) {
  const next = await router('r.nextInstance');
  await frame.click(selector);
  await waitFor(() => router(
      `[...r.instances].some(([n, i]) => n >= ${next} && i.requests > 0)`),
  15000, `an instance for ${selector}`);
}

// A field holds the finished syllables: the one in progress is drawn at the
// caret by the overlay and goes in when finished.
test('types in every kind of field, starting in Latin', async () => {
  const page = await openPage('/fields.html');
  // [field, [keys, the text they leave]...]
  const cases = [
    ['#input', ['hi{Shift+Space}dkssudgktpdy', 'hi안녕하세']],
    ['#textarea', ['{Shift+Space}dlTek{Shift+Space} ok', '있다 ok'],
     ['{Shift+Space}dPq{Shift+Space}', '있다 ok옙']],
    ['#editor', ['{Shift+Space}rkskek', '가나']],
  ];
  for (const [selector, ...steps] of cases) {
    await focusField(page, page, selector);
    for (const [keys, expected] of steps) {
      await typeKeys(page, keys);
      await waitForText(page, selector, expected);
    }
  }
  // A password field is never attached: Shift+Space is a space there.
  await page.click('#password');
  await typeKeys(page, '{Shift+Space}dkssud');
  assert.equal(await textOf(page, '#password'), ' dkssud');
  // The Hangul mode is the field's own: back in #input it is still on.
  await page.click('#input');
  await instancesReady(1);
  await page.keyboard.press('End');
  await typeKeys(page, 'gks');
  await waitForText(page, '#input', 'hi안녕하세요');
  await page.close();
});

test('fields in a frame of another origin', async () => {
  const page = await openPage('/outer.html');
  const frame = await waitFor(() => page.frames().find((f) => f.url().includes('localhost')),
                              10000, 'the frame');
  await frame.waitForSelector('#textarea');
  await focusField(page, frame, '#textarea');
  await typeKeys(page, '{Shift+Space}dkssud');
  await waitForText(frame, '#textarea', '안');
  await page.close();
});

test('an editor in an about:blank frame the page wrote', async () => {
  const page = await openPage('/blank_frame.html');
  const frame = page.frames().find((f) => f !== page.mainFrame());
  await focusField(page, frame, 'body');
  await typeKeys(page, '{Shift+Space}gksrmf');
  await waitForText(frame, 'body', '한');
  await page.close();
});

test('a field that re-renders on every input event', async () => {
  const page = await openPage('/framework.html');
  await focusField(page, page, '#field');
  await typeKeys(page, '{Shift+Space}gksrmf{Shift+Space}!');
  await waitForText(page, '#field', '한글!');
  await page.close();
});

test('a page with its own key handlers and hostile CSS', async () => {
  const page = await openPage('/hostile.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}dkssud');
  await waitForText(page, '#textarea', '안');
  // The page sees the keys it listens to as an input method's ("Process"
  // keys with their code); nothing more.
  assert.ok((await page.evaluate(() => window.seen)).includes('KeyD'));
  assert.equal(await page.evaluate(() => typeof window.chrome?.runtime?.sendMessage),
               'undefined');
  // Key events made by the page's script do not reach the engine: its
  // Shift+Space toggles nothing and its keys compose nothing (the person's
  // "rk" that follows is still 가, in Hangul).
  await page.evaluate(() => {
    const field = document.getElementById('textarea');
    const key = (type, key, code, shiftKey = false) => field.dispatchEvent(
        new KeyboardEvent(type, {key, code, shiftKey, bubbles: true, cancelable: true}));
    key('keydown', 'Shift', 'ShiftLeft', true);
    key('keydown', ' ', 'Space', true);
    key('keyup', ' ', 'Space', true);
    key('keyup', 'Shift', 'ShiftLeft');
    for (const k of 'rk') { key('keydown', k, `Key${k.toUpperCase()}`); key('keyup', k, `Key${k.toUpperCase()}`); }
  });
  await typeKeys(page, 'rk');
  await waitForText(page, '#textarea', '안녕');
  await page.close();
});

test('F9 opens the candidates at the caret; a digit picks one', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}gksrnr');
  await waitForText(page, '#textarea', '한');
  const options = () => page.evaluate(() => {
    const host = document.querySelector('[data-hangul-ime]');
    const list = host?.shadowRoot.querySelector('[role="listbox"]');
    return list && list.offsetParent !== null
        ? [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent)
        : null;
  });
  // The tables may still be loading: F9 again until they answer.
  const listed = await waitFor(async () => {
    await page.keyboard.press('F9');
    return waitFor(options, 1000, 'candidates').catch(() => null);
  }, 15000, 'the candidate window');
  assert.ok(listed.some((text) => text.includes('韓國')), listed.join(' | '));
  await page.screenshot({path: path.join(await screenshotDir(), 'extension-candidates.png'),
                         clip: {x: 0, y: 0, width: 720, height: 420}});
  await page.keyboard.press('Digit1');
  await waitFor(async () => !/^한국?$/.test(await textOf(page, '#textarea')), 5000, 'a pick');
  assert.match(await textOf(page, '#textarea'), /^[^\uac00-\ud7a3]+$/);
  await page.close();
});

// The values in the candidate window of the page, or null while closed.
const shownValues = (page) => page.evaluate(() => {
  const list = document.querySelector('[data-hangul-ime]')
      ?.shadowRoot.querySelector('[role="listbox"]');
  return list && list.offsetParent !== null
      ? [...list.querySelectorAll('.value')].map((value) => value.textContent)
      : null;
});

test('picks and own words are kept by the extension, not by the page', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}gksrnr');
  await waitForText(page, '#textarea', '한');
  const listed = await waitFor(async () => {
    await page.keyboard.press('F9');
    return waitFor(() => shownValues(page), 1000, 'candidates').catch(() => null);
  }, 15000, 'the candidate window');
  await page.keyboard.press('Digit3');
  await waitForText(page, '#textarea', listed[2]);
  await typeKeys(page, ' gksrnr{F9}');
  const again = await waitFor(() => shownValues(page), 5000, 'candidates');
  assert.equal(again[0], listed[2], 'the pick comes first');
  await page.keyboard.press('Escape');

  const stored = Object.keys(await browser.worker.evaluate(
      () => chrome.storage.local.get(null)));
  assert.ok(stored.some((key) => key.startsWith('hangul-ime.dictionary:')), stored.join());
  const databases = await page.evaluate(
      async () => (await indexedDB.databases()).map((database) => database.name));
  assert.deepEqual(databases, [], 'nothing in the page\'s own storage');

  // A word added on the options page, its fields typed in Hangul, is
  // offered first in the page at once.
  const options = await browser.context.newPage();
  await options.goto(`chrome-extension://${browser.id}/options.html`);
  await options.waitForSelector('.words-count');
  await options.focus('.words-form [name="reading"]');
  await waitFor(() => router('[...r.instances.values()].some((i) => i.requests > 0)'),
                15000, 'an instance for the options page');
  await typeKeys(options, '{Shift+Space}gksrnr{Tab}{Shift+Space}gksrnrdj{Enter}');
  await options.waitForSelector('.words-message:has-text("Added")');
  assert.deepEqual(await options.locator('.words-list td:nth-child(-n+2)').allTextContents(),
                   ['한국', '한국어']);
  await page.bringToFront();
  await page.keyboard.press('F9');
  const now = await waitFor(() => shownValues(page), 5000, 'candidates');
  assert.deepEqual(now.slice(0, 2), ['한국어', listed[2]]);
  await page.keyboard.press('Escape');
  await options.click('.words-clear');
  await options.click('.words-clear');
  await options.waitForSelector('.words-count:has-text("0 ")');
  await options.close();
  await page.close();
});

test('a layout chosen in the popup applies to the page', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#input');
  const popup = await browser.context.newPage();
  await popup.goto(`chrome-extension://${browser.id}/popup.html`);
  await waitFor(() => popup.$eval('#host', (e) => e.dataset.state === 'ok'), 10000,
                'the popup to see the host');
  await popup.selectOption('#layout', '39');
  await page.bringToFront();
  // "jf" on Sebeolsik 390: ㅇ and ㅏ, 아 (on "2" it would be ㅓㄹ).
  await typeKeys(page, '{Shift+Space}jf{Shift+Space}');
  await waitForText(page, '#input', '아');
  await popup.selectOption('#layout', '2');
  await popup.close();
  await page.close();
});

test('the host killed mid-session is started again; nothing doubled or lost', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}dkssud');
  await waitForText(page, '#textarea', '안');
  const [pid] = await hostPids();
  process.kill(pid, 'SIGKILL');
  await waitFor(async () => {
    const pids = await hostPids();
    return pids.length === 1 && pids[0] !== pid;
  }, 10000, 'a new host');
  await instancesReady(1);
  await typeKeys(page, 'gktpdy');
  await waitForText(page, '#textarea', '안녕하세');

  // Killed again with keys in flight: each key lands once, composed or
  // as typed.
  const [second] = await hostPids();
  process.kill(second, 'SIGKILL');
  await typeKeys(page, ' rk');
  // (A syllable still in progress is drawn at the caret, not in the field.)
  await waitFor(async () => /^안녕하세요 (|r|ㄱ|rk|ㄱk|rㅏ)$/.test(
      await textOf(page, '#textarea')), 10000, 'the keys after the kill');
  await page.close();
});

test('per-site and global switches leave pages alone', async () => {
  const origin = new URL(server.url).origin;
  await browser.worker.evaluate((site) =>
    chrome.storage.local.set({disabledSites: [site]}), origin);
  let page = await openPage('/fields.html');
  await page.click('#input');
  await typeKeys(page, '{Shift+Space}dkssud');
  assert.equal(await textOf(page, '#input'), ' dkssud');
  await page.close();
  await browser.worker.evaluate(() =>
    chrome.storage.local.set({disabledSites: [], enabled: false}));
  page = await openPage('/fields.html');
  await page.click('#input');
  await typeKeys(page, '{Shift+Space}dkssud');
  assert.equal(await textOf(page, '#input'), ' dkssud');
  await browser.worker.evaluate(() => chrome.storage.local.set({enabled: true}));
  // Switched on again, the open page takes Korean at the next focus.
  await page.click('#textarea');
  await instancesReady(1);
  await typeKeys(page, '{Shift+Space}dkssud');
  await waitForText(page, '#textarea', '안');
  await page.close();
});

test('memory of the host with 1 and with 20 attached frames', async (t) => {
  const page = await openPage('/frames20.html');
  const frames = await waitFor(() => {
    const found = page.frames().filter((f) => f.url().endsWith('/fields.html'));
    return found.length === 20 && found;
  }, 10000, '20 frames');
  for (const frame of frames) await frame.waitForSelector('#input');
  const open = await router('r.instances.size');
  const figures = {};
  for (let k = 0; k < frames.length; k++) {
    await frames[k].click('#input');
    await instancesReady(open + k + 1);
    if (k === 0 || k === 19) {
      // Let the tables of the newest instance load before measuring.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const [pid] = await hostPids();
      figures[k + 1] = await memoryOf(pid);
    }
  }
  await typeKeys(frames[19].page(), '{Shift+Space}dkssud');
  await waitForText(frames[19], '#input', '안');
  t.diagnostic(`host RSS with 1 frame: ${figures[1].rss} KiB; ` +
               `with 20 frames: ${figures[20].rss} KiB (peak ${figures[20].peak} KiB)`);
  console.log(`# native host memory: ${JSON.stringify(figures)}`);
  await page.close();
});

test('without the native host: the popup says so and typing stays Latin', async () => {
  const bare = await launchWithExtension({installHost: false});
  try {
    const page = await bare.context.newPage();
    await page.goto(`${server.url}fields.html`);
    await page.click('#input');
    await waitFor(() => bare.worker.evaluate(
        () => globalThis.hangulRouter.status.state === 'unavailable'),
    10000, 'the host to be found missing');
    await typeKeys(page, '{Shift+Space}dkssud');
    await waitForText(page, '#input', 'dkssud');
    // The notice beside the field says why.
    assert.equal(await page.evaluate(
        () => document.querySelectorAll('hangul-ime-notice').length), 1);

    const popup = await bare.context.newPage();
    await popup.goto(`chrome-extension://${bare.id}/popup.html`);
    await waitFor(() => popup.$eval('#host', (e) => e.dataset.state === 'unavailable'),
                  10000, 'the popup to report the host');
    assert.match(await popup.textContent('#host'), /not found|could not be started/i);
    assert.equal(await popup.isVisible('#install'), true);
  } finally {
    await bare.close();
  }
});
