// The extension in Chromium with the native host installed into the
// profile: typing in the fields of loopback pages with a physical
// keyboard's keys, the popup, the host dying, the host missing, memory.
import assert from 'node:assert/strict';
import {after, before, beforeEach, test} from 'node:test';

import {mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {screenshotDir, waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';
import {
  evaluateRouter,
  forgetSiteStates,
  hostPids,
  inContentScript,
  launchWithExtension,
  memoryOf,
  servePages,
  shownCandidates,
  textOf,
  waitForText,
} from './extension_harness.mjs';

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
  document.addEventListener('keydown',
      (e) => window.seen.push(e.code + ' ' + e.key + ' ' + e.keyCode), true);
  window.addEventListener('keyup', (e) => { e.stopPropagation(); });
</script>`,
  '/blank_frame.html': `<!doctype html><iframe id="blank"></iframe>
<script>
  const doc = document.getElementById('blank').contentDocument;
  doc.open();
  doc.write('<body contenteditable="true" style="min-height:3em"></body>');
  doc.close();
</script>`,
  '/frames20.html': `<!doctype html>${Array.from(
    {length: 20},
    (_, k) =>
      `<iframe id="f${k}" src="fields.html" width="300" height="120"></iframe>`,
  ).join('')}`,
};

let server;
let browser;
before(async () => {
  server = await servePages(pages);
  pages['/outer.html'] = pages['/outer.html'].replace(
    'OTHER/',
    server.otherOrigin,
  );
  browser = await launchWithExtension();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
// Every test's pages start in Latin: what a test switched its site to is
// forgotten.
beforeEach(() => forgetSiteStates(browser));

const router = (expression) => evaluateRouter(browser, expression);

// Waits until `count` instances have reached the engine (their transport
// opened and the library sent its layout).
async function instancesReady(count) {
  await waitFor(
    () =>
      router(
        `r.status.state === 'ok' && [...r.instances.values()].filter((i) => i.requests > 0).length >= ${count}`,
      ),
    15000,
    `${count} instances`,
  );
}

async function openPage(path) {
  const page = await browser.context.newPage();
  await page.goto(server.url + path.replace(/^\//, ''));
  return page;
}

// Focuses a field once the frame's content script is running. (No
// engine instance is made for it until the person types in Hangul.)
async function focusField(page, frame, selector) {
  if (frame === page) {
    await inContentScript(
      page,
      `new Promise((ready) => {
      const check = () => globalThis.hangulPageInputMethod ? ready(true) : setTimeout(check, 20);
      check();
    })`,
    );
    await frame.click(selector);
    return;
  }
  // A frame's first field connects its content script to the worker.
  const frames = await router('r.frames.size');
  await frame.click(selector);
  await waitFor(
    () => router(`r.frames.size > ${frames}`),
    10000,
    `${selector} attached`,
  );
}

test('types in every kind of field, starting in Latin; the tab keeps Hangul', async () => {
  const page = await openPage('/fields.html');
  // [field, [keys, the text they leave]...]: switched once, every field
  // of the tab takes Hangul.
  const cases = [
    ['#input', ['hi{Shift+Space}dkssudgktpdy', 'hi안녕하세']],
    [
      '#textarea',
      ['dlTek{Shift+Space} ok', '있다 ok'],
      ['{Shift+Space}dPq ', '있다 ok옙 '],
    ],
    ['#editor', ['rkskek', '가나']],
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
  // Back in #input, and after Tab to the next field, it is still Hangul.
  await page.click('#input');
  await page.keyboard.press('End');
  await typeKeys(page, 'gks');
  await waitForText(page, '#input', 'hi안녕하세요');
  await typeKeys(page, '{Tab}{Tab}rmf ');
  await waitForText(page, '#input', 'hi안녕하세요한');
  await waitForText(page, '#textarea', '있다 ok옙 글 ');
  await page.close();
});

test('the site starts in the Hangul/Latin state it was last switched to', async () => {
  const first = await openPage('/fields.html');
  await focusField(first, first, '#input');
  // A space finishes the syllable, which is drawn at the caret until then.
  await typeKeys(first, '{Shift+Space}gks ');
  await waitForText(first, '#input', '한 ');
  // The tab's badge says so.
  await waitFor(
    () =>
      browser.worker.evaluate(async () => {
        const [tab] = await chrome.tabs.query({
          active: true,
          lastFocusedWindow: true,
        });
        return (await chrome.action.getBadgeText({tabId: tab.id})) === '한';
      }),
    5000,
    'the badge',
  );
  await waitFor(
    async () =>
      (
        await browser.worker.evaluate(() =>
          chrome.storage.local.get('hangulSites'),
        )
      ).hangulSites[new URL(server.url).origin] === true,
    5000,
    'the site remembered',
  );
  // A new page of the site, and a frame of another origin in it, start
  // in Hangul.
  const next = await openPage('/outer.html');
  const frame = await waitFor(
    () => next.frames().find((f) => f.url().includes('localhost')),
    10000,
    'the frame',
  );
  await frame.waitForSelector('#textarea');
  await focusField(next, frame, '#textarea');
  await typeKeys(next, 'rmf ');
  await waitForText(frame, '#textarea', '글 ');
  await next.close();
  await first.close();

  // The popup's default for every site: what single sites were switched
  // to goes, and every site starts in Hangul.
  const popup = await browser.context.newPage();
  await popup.goto(`chrome-extension://${browser.id}/popup.html`);
  await popup.check('#hangul-default');
  await waitFor(
    async () => {
      const {hangulDefault, hangulSites} = await browser.worker.evaluate(() =>
        chrome.storage.local.get(['hangulDefault', 'hangulSites']),
      );
      return hangulDefault === true && Object.keys(hangulSites).length === 0;
    },
    5000,
    'the default stored',
  );
  await popup.close();
  const other = await browser.context.newPage();
  await other.goto(`${server.otherOrigin}fields.html`);
  await focusField(other, other, '#input');
  await typeKeys(other, 'rk ');
  await waitForText(other, '#input', '가 ');
  await other.close();
});

test('fields in a frame of another origin', async () => {
  const page = await openPage('/outer.html');
  const frame = await waitFor(
    () => page.frames().find((f) => f.url().includes('localhost')),
    10000,
    'the frame',
  );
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
  // keys of keyCode 229, with their code); nothing more.
  assert.ok(
    (await page.evaluate(() => window.seen)).includes('KeyD Process 229'),
  );
  assert.equal(
    await page.evaluate(() => typeof window.chrome?.runtime?.sendMessage),
    'undefined',
  );
  // Key events made by the page's script do not reach the engine: its
  // Shift+Space toggles nothing and its keys compose nothing (the person's
  // "rk" that follows is still 가, in Hangul).
  await page.evaluate(() => {
    const field = document.getElementById('textarea');
    const key = (type, key, code, shiftKey = false) =>
      field.dispatchEvent(
        new KeyboardEvent(type, {
          key,
          code,
          shiftKey,
          bubbles: true,
          cancelable: true,
        }),
      );
    key('keydown', 'Shift', 'ShiftLeft', true);
    key('keydown', ' ', 'Space', true);
    key('keyup', ' ', 'Space', true);
    key('keyup', 'Shift', 'ShiftLeft');
    for (const k of 'rk') {
      key('keydown', k, `Key${k.toUpperCase()}`);
      key('keyup', k, `Key${k.toUpperCase()}`);
    }
  });
  await typeKeys(page, 'rk');
  await waitForText(page, '#textarea', '안녕');
  await page.close();
});

test('F9 opens the candidates at the caret; a digit picks one; Shift+F9 converts a line', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}gksrnr');
  await waitForText(page, '#textarea', '한');
  const options = () => shownCandidates(page);
  // The tables may still be loading: F9 again until they answer.
  const listed = await waitFor(
    async () => {
      await page.keyboard.press('F9');
      return waitFor(options, 1000, 'candidates').catch(() => null);
    },
    15000,
    'the candidate window',
  );
  assert.ok(
    listed.some((text) => text.includes('韓國')),
    listed.join(' | '),
  );
  await page.screenshot({
    path: path.join(await screenshotDir(), 'extension-candidates.png'),
    clip: {x: 0, y: 0, width: 720, height: 420},
  });
  await page.keyboard.press('Digit1');
  await waitFor(
    async () => !/^한국?$/.test(await textOf(page, '#textarea')),
    5000,
    'a pick',
  );
  assert.match(await textOf(page, '#textarea'), /^[^\uac00-\ud7a3]+$/);
  // A Hanja the tables give no meaning (蹻, read 갹) shows Unihan's, from
  // the extension's own files.
  await typeKeys(page, ' rir{F9}');
  await waitFor(
    () =>
      inContentScript(
        page,
        `(() => {
      for (const host of document.querySelectorAll('[data-hangul-ime]')) {
        const root = chrome.dom.openOrClosedShadowRoot(host);
        for (const row of root?.querySelectorAll('[role="option"]') ?? []) {
          if (row.querySelector('.value').textContent === '蹻') {
            return /^to raise the feet.* 갹$/.test(row.querySelector('.note')?.textContent);
          }
        }
      }
      return false;
    })()`,
      ),
    5000,
    'the meaning of 蹻',
  );
  await typeKeys(page, '{Escape}');
  // Shift+F9 in the contenteditable: the whole line at once, through the
  // native host; ↓ changes the first word, Enter keeps it.
  await focusField(page, page, '#editor');
  await typeKeys(page, 'rnrrksms qjqfbffh{Shift+F9}');
  await waitForText(page, '#editor', '國家는 法律로');
  await typeKeys(page, '{ArrowDown}{Enter}');
  await waitForText(page, '#editor', '國歌는 法律로');
  await page.close();
});

const shownValues = shownCandidates;

test('picks and own words are kept by the extension, not by the page', async () => {
  const page = await openPage('/fields.html');
  await focusField(page, page, '#textarea');
  await typeKeys(page, '{Shift+Space}gksrnr');
  await waitForText(page, '#textarea', '한');
  const listed = await waitFor(
    async () => {
      await page.keyboard.press('F9');
      return waitFor(() => shownValues(page), 1000, 'candidates').catch(
        () => null,
      );
    },
    15000,
    'the candidate window',
  );
  await page.keyboard.press('Digit3');
  await waitForText(page, '#textarea', listed[2]);
  await typeKeys(page, ' gksrnr{F9}');
  const again = await waitFor(() => shownValues(page), 5000, 'candidates');
  assert.equal(again[0], listed[2], 'the pick comes first');
  await page.keyboard.press('Escape');

  const stored = Object.keys(
    await browser.worker.evaluate(() => chrome.storage.local.get(null)),
  );
  assert.ok(
    stored.some((key) => key.startsWith('hangul-ime.dictionary:')),
    stored.join(),
  );
  const databases = await page.evaluate(async () =>
    (await indexedDB.databases()).map((database) => database.name),
  );
  assert.deepEqual(databases, [], "nothing in the page's own storage");

  // A word added on the options page, its fields typed in Hangul, is
  // offered first in the page at once.
  const options = await browser.context.newPage();
  await options.goto(`chrome-extension://${browser.id}/options.html`);
  await options.waitForSelector('.words-count');
  await options.focus('.words-form [name="reading"]');
  await typeKeys(
    options,
    '{Shift+Space}gksrnr{Tab}{Shift+Space}gksrnrdj{Enter}',
  );
  await options.waitForSelector('.words-message:has-text("Added")');
  assert.deepEqual(
    await options.locator('.words-list td:nth-child(-n+2)').allTextContents(),
    ['한국', '한국어'],
  );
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
  await waitFor(
    () => popup.$eval('#host', (e) => e.dataset.state === 'ok'),
    10000,
    'the popup to see the host',
  );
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
  await waitFor(
    async () => {
      const pids = await hostPids();
      return pids.length === 1 && pids[0] !== pid;
    },
    10000,
    'a new host',
  );
  await instancesReady(1);
  await typeKeys(page, 'gktpdy');
  await waitForText(page, '#textarea', '안녕하세');

  // Killed again with keys in flight: each key lands once, composed or
  // as typed.
  const [second] = await hostPids();
  process.kill(second, 'SIGKILL');
  await typeKeys(page, ' rk');
  // (A syllable still in progress is drawn at the caret, not in the field.)
  await waitFor(
    async () =>
      /^안녕하세요 (|r|ㄱ|rk|ㄱk|rㅏ)$/.test(await textOf(page, '#textarea')),
    10000,
    'the keys after the kill',
  );
  await page.close();
});

test('per-site and global switches leave pages alone', async () => {
  const origin = new URL(server.url).origin;
  await browser.worker.evaluate(
    (site) => chrome.storage.local.set({disabledSites: [site]}),
    origin,
  );
  let page = await openPage('/fields.html');
  await page.click('#input');
  await typeKeys(page, '{Shift+Space}dkssud');
  assert.equal(await textOf(page, '#input'), ' dkssud');
  await page.close();
  await browser.worker.evaluate(() =>
    chrome.storage.local.set({disabledSites: [], enabled: false}),
  );
  page = await openPage('/fields.html');
  await page.click('#input');
  await typeKeys(page, '{Shift+Space}dkssud');
  assert.equal(await textOf(page, '#input'), ' dkssud');
  await browser.worker.evaluate(() =>
    chrome.storage.local.set({enabled: true}),
  );
  // Switched on again, the open page takes Korean at the next focus.
  await page.click('#textarea');
  await typeKeys(page, '{Shift+Space}dkssud');
  await waitForText(page, '#textarea', '안');
  await page.close();
});

test('memory of the host with 1 frame typing and with a tab at its quota', async (t) => {
  const page = await openPage('/frames20.html');
  const frames = await waitFor(
    () => {
      const found = page
        .frames()
        .filter((f) => f.url().endsWith('/fields.html'));
      return found.length === 20 && found;
    },
    10000,
    '20 frames',
  );
  for (const frame of frames) await frame.waitForSelector('#input');
  const quota = await router('r.tabQuota');
  const figures = {};
  for (let k = 0; k < frames.length; k++) {
    await focusField(page, frames[k], '#input');
    // Switched once, every frame of the tab types Hangul; each frame's
    // first key asks for its instance.
    await typeKeys(page, k === 0 ? '{Shift+Space}r ' : 'r ');
    await waitForText(frames[k], '#input', 'ㄱ ');
    if (k === 0 || k === quota - 1) {
      // Let the tables of the newest instance load before measuring.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      const [pid] = await hostPids();
      figures[k + 1] = await memoryOf(pid);
    }
  }
  // The tab holds its quota, no more; its first frame, let go, types on.
  assert.equal(await router('r.instances.size'), quota);
  await frames[0].click('#input');
  await page.keyboard.press('End');
  await typeKeys(page, 'gks ');
  await waitForText(frames[0], '#input', 'ㄱ 한 ');
  t.diagnostic(
    `host RSS with 1 frame: ${figures[1].rss} KiB; with ${quota} frames: ` +
      `${figures[quota].rss} KiB (peak ${figures[quota].peak} KiB)`,
  );
  console.log(`# native host memory: ${JSON.stringify(figures)}`);
  await page.close();
});

// The host manifest in the profile pointing at `program`, or holding
// `text` instead of a manifest.
async function spoilHost(profile, {program, text}) {
  const file = path.join(
    profile,
    'NativeMessagingHosts',
    'hangul_engine.native_host.json',
  );
  if (text !== undefined) {
    await writeFile(file, text);
    return;
  }
  const manifest = JSON.parse(await readFile(file, 'utf8'));
  manifest.path = program;
  await writeFile(file, JSON.stringify(manifest));
}

test('a host missing or broken: the popup and the notice say so, typing stays Latin', async () => {
  const scratch = await mkdtemp(path.join(tmpdir(), 'hangul-badhost-'));
  const quitter = path.join(scratch, 'quits-at-once');
  await writeFile(quitter, '#!/bin/sh\nexit 1\n', {mode: 0o755});
  // [what, installHost, how the host is spoilt, what the popup says]
  const cases = [
    ['no manifest', false, null, /not installed/],
    [
      'a corrupted manifest',
      true,
      {text: '{"name": "hangul_engine.native_host", '},
      /not installed: no browser manifest registers its native host, or the manifest is broken/,
    ],
    [
      'a removed program',
      true,
      {program: path.join(scratch, 'gone')},
      /not installed|could not run: it was moved, removed/,
    ],
    ['a host that exits at once', true, {program: quitter}, /could not run/],
  ];
  try {
    for (const [what, installHost, spoil, says] of cases) {
      const bare = await launchWithExtension({
        installHost,
        prepareProfile: (profile) => spoil && spoilHost(profile, spoil),
      });
      try {
        const page = await bare.context.newPage();
        await page.goto(`${server.url}fields.html`);
        // Keys typed before the content script is in would all be Latin,
        // Shift+Space a space: nothing would ask for the engine.
        await focusField(page, page, '#input');
        // The first key in Hangul asks for the engine, which is unusable.
        await typeKeys(page, 'ab{Shift+Space}dkssud');
        await waitFor(
          () =>
            bare.worker.evaluate(
              () => globalThis.hangulRouter.status.state === 'unavailable',
            ),
          10000,
          `the host to be found unusable: ${what}`,
        );
        await waitForText(page, '#input', 'abdkssud');
        // The notice beside the field says why.
        assert.equal(
          await page.evaluate(
            () => document.querySelectorAll('hangul-ime-notice').length,
          ),
          1,
          what,
        );

        const popup = await bare.context.newPage();
        await popup.goto(`chrome-extension://${bare.id}/popup.html`);
        await waitFor(
          () => popup.$eval('#host', (e) => e.dataset.state === 'unavailable'),
          10000,
          'the popup to report the host',
        );
        assert.match(await popup.textContent('#host'), says, what);
        // It names the package, and the one command for a build from source.
        assert.equal(await popup.isVisible('#install'), true);
        const install = await popup.textContent('#install');
        assert.match(install, /hangul-engine package/);
        assert.match(install, /hangul-engine install-native-host\n/);
      } finally {
        await bare.close();
      }
    }
  } finally {
    await rm(scratch, {recursive: true, force: true});
  }
});
