// The input-method page in Debian's Chromium, against a real server: what
// a person typing sees in the text area, the candidate window and the
// status line. Keys are typed as a physical keyboard sends them
// (keyboard.mjs). Screenshots go to the build folder's screenshots/.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {after, afterEach, before, test} from 'node:test';

import {typeKeys} from './keyboard.mjs';
import {
  ask,
  buildDir,
  connectEngine,
  launchBrowser,
  openDemoPage,
  screenshotDir,
  startServer,
  status,
  waitFor,
} from './harness.mjs';

let server;
let browser;
let shots;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  shots = await screenshotDir();
});

after(async () => {
  await browser?.close();
  const code = await server?.stop();
  assert.equal(code, 0, `the server exited with ${code}: ${server?.stderr}`);
});

// A test that fails leaves no tab behind for the next one.
const pages = new Set();
afterEach(async () => {
  for (const page of pages) await page.close();
  pages.clear();
});

// Opens the page on `layout`, connected and with its tables loaded.
async function openPage(layout) {
  const page = await openDemoPage(browser.context, server.url);
  pages.add(page);
  await page.selectOption('#layout', layout);
  await page.waitForSelector(`#status-layout[data-layout="${layout}"]`);
  await page.focus('#text');
  return page;
}

// Waits until every key has its reply (the status line is busy until
// then) and the frame after it, when the library draws, then reads the
// text area, the underlined width (the syllable in progress, drawn by the
// library over the field) and the caret.
async function screen(page) {
  await page.waitForSelector('#status[aria-busy="false"]', {state: 'attached'});
  await page.evaluate(() => new Promise(requestAnimationFrame));
  return page.evaluate(() => {
    const area = document.getElementById('text');
    const overlay = document.querySelector('[data-hangul-ime]').shadowRoot;
    const underline = overlay.querySelector('.preedit');
    // The syllable in progress is drawn at the caret, not in the value.
    const preedit = document.getElementById('status').dataset.preedit || '';
    return {
      text: preedit
        ? area.value.slice(0, area.selectionStart) +
          preedit +
          area.value.slice(area.selectionEnd)
        : area.value,
      underlined: !underline.hidden && underline.offsetWidth > 2,
      caret: area.selectionStart + preedit.length,
      focus: document.activeElement.id,
    };
  });
}

// The candidate window, in the library's shadow root.
async function candidates(page) {
  await page.waitForSelector('[data-hangul-ime] .candidates:not([hidden])');
  return page.evaluate(() => {
    const overlay = document.querySelector('[data-hangul-ime]').shadowRoot;
    const list = overlay.querySelector('[role="listbox"]');
    const options = [...list.querySelectorAll('[role="option"]')];
    const active = overlay.getElementById(
      list.getAttribute('aria-activedescendant'),
    );
    const value = (option) => option.querySelector('.value').textContent;
    return {
      focus: document.activeElement.id,
      values: options.map(value),
      notes: options.map((o) => o.querySelector('.note')?.textContent ?? ''),
      active: active ? value(active) : null,
      selected: options
        .filter((o) => o.getAttribute('aria-selected') === 'true')
        .map(value),
      setSize: Number(options[0].getAttribute('aria-setsize')),
      position: active ? Number(active.getAttribute('aria-posinset')) : 0,
      page: overlay.querySelector('.page').textContent,
      announced: overlay.querySelector('[role="status"]').textContent,
    };
  });
}

const candidatesHidden = (page) =>
  page.evaluate(
    () =>
      document
        .querySelector('[data-hangul-ime]')
        .shadowRoot.querySelector('.candidates').hidden,
  );

function tableEntries(name, reading) {
  return readFile(path.join(buildDir, 'page', name), 'utf8').then((text) =>
    text
      .split('\n')
      .filter((line) => line.startsWith(`${reading}:`))
      .map((line) => line.split(':')[1]),
  );
}

test('typing dkssudgktpdy composes 안녕하세요, the last syllable underlined', async () => {
  const page = await openPage('2');
  await typeKeys(page, 'dkssudgktpdy');
  assert.deepEqual(await screen(page), {
    text: '안녕하세요',
    underlined: true,
    caret: 5,
    focus: 'text',
  });
  await page.screenshot({path: path.join(shots, 'page.png'), fullPage: true});

  // Space commits; Backspace takes back one key of the syllable in
  // progress, then deletes committed text as usual; Enter commits.
  await typeKeys(page, ' gks');
  let now = await screen(page);
  assert.equal(now.text, '안녕하세요 한');
  assert.ok(now.underlined);
  const backspaces = [
    ['안녕하세요 하', true],
    ['안녕하세요 ㅎ', true],
    ['안녕하세요 ', false],
    ['안녕하세요', false],
  ];
  for (const [text, underlined] of backspaces) {
    await typeKeys(page, '{Backspace}');
    now = await screen(page);
    assert.equal(now.text, text);
    assert.equal(now.underlined, underlined, text);
  }
  await typeKeys(page, 'rk{Enter}Rk');
  now = await screen(page);
  assert.equal(now.text, '안녕하세요가\n까');
  assert.ok(now.underlined);

  // Shift+Space commits and switches to Latin, where keys go in as typed.
  await typeKeys(page, '{Shift+Space}rk');
  now = await screen(page);
  assert.equal(now.text, '안녕하세요가\n까rk');
  assert.ok(!now.underlined);
  assert.equal(await page.getAttribute('#status-mode', 'data-mode'), 'latin');
  await typeKeys(page, '{Shift+Space}rk');
  assert.equal((await screen(page)).text, '안녕하세요가\n까rk가');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('layout 39 composes three-set words and is kept across a reload', async () => {
  const page = await openPage('39');
  await typeKeys(page, 'mfskgw');
  let now = await screen(page);
  assert.equal(now.text, '한글');
  assert.ok(now.underlined);
  assert.match(await page.textContent('#status-layout'), /세벌식 390/);

  await page.reload();
  await page.waitForSelector('#status-tables[data-state="loaded"]', {
    timeout: 30000,
  });
  assert.equal(await page.inputValue('#layout'), '39');
  assert.equal(await page.getAttribute('#status-layout', 'data-layout'), '39');
  await page.focus('#text');
  await typeKeys(page, 'mfskgw');
  now = await screen(page);
  assert.equal(now.text, '한글', 'the reloaded page selects 39 again');
  await page.screenshot({path: path.join(shots, 'layout-39.png')});
  await page.close();
});

test('F9 converts 한국 to 韓國 with the keyboard alone', async () => {
  const page = await openPage('2');
  await typeKeys(page, 'gksrnr{F9}');
  let list = await candidates(page);
  assert.equal(list.focus, 'text', 'the focus stays in the text');
  assert.equal(list.active, list.values[0]);
  const target = list.values.indexOf('韓國');
  assert.ok(target >= 0, `韓國 on the first page: ${list.values}`);
  assert.equal(list.notes[target], '대한민국');
  assert.equal(
    list.setSize,
    (await tableEntries('hanja.txt', '한국')).length +
      (await tableEntries('hanja.txt', '한')).length,
  );

  // Paging there and back: the list is a column, so Left and Right turn
  // the page as PageUp and PageDown do, keeping the row.
  await page.keyboard.press('PageDown');
  list = await candidates(page);
  assert.equal(list.position, 10);
  assert.match(list.page, /^2 \/ /);
  await page.keyboard.press('PageUp');
  assert.equal((await candidates(page)).position, 1);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  list = await candidates(page);
  assert.equal(list.position, 11);
  assert.match(list.page, /^2 \/ /);
  await page.keyboard.press('ArrowLeft');
  assert.equal((await candidates(page)).position, 2);
  await page.keyboard.press('ArrowUp');

  for (let k = 0; k < target; k++) await page.keyboard.press('ArrowDown');
  list = await candidates(page);
  assert.equal(list.active, '韓國');
  assert.deepEqual(list.selected, ['韓國']);
  // The focus stays in the text: a live region tells the active candidate.
  assert.equal(
    list.announced,
    `韓國 대한민국 (${target + 1} / ${list.setSize})`,
  );
  await page.screenshot({path: path.join(shots, 'candidates.png')});
  await page
    .locator('[data-hangul-ime] .candidates')
    .screenshot({path: path.join(shots, 'candidate-window.png')});

  await page.keyboard.press('Enter');
  assert.ok(await candidatesHidden(page));
  assert.deepEqual(await screen(page), {
    text: '韓國',
    underlined: false,
    caret: 2,
    focus: 'text',
  });

  // Esc closes without a change; a shorter match replaces only its part.
  await typeKeys(page, ' gksrnrdms{F9}');
  await candidates(page);
  await page.keyboard.press('Escape');
  assert.ok(await candidatesHidden(page));
  assert.equal((await screen(page)).text, '韓國 한국은');
  await page.keyboard.press('F9');
  list = await candidates(page);
  await page.keyboard.press(String(list.values.indexOf('韓國') + 1));
  assert.deepEqual(await screen(page), {
    text: '韓國 韓國은',
    underlined: false,
    caret: 6,
    focus: 'text',
  });
  await page.close();
});

test('F9 on a selection far longer than a message converts its start', async () => {
  const page = await openPage('2');
  const rest = '은'.repeat(5000);
  await page.evaluate((text) => {
    const area = document.getElementById('text');
    area.value = text;
    area.setSelectionRange(0, text.length);
  }, `한국${rest}`);
  await page.keyboard.press('F9');
  const list = await candidates(page);
  const target = list.values.indexOf('韓國');
  assert.ok(target >= 0, `韓國 among ${list.values}`);
  await page.keyboard.press(String(target + 1));
  const now = await screen(page);
  assert.equal(now.text, `韓國${rest}`);
  assert.equal(
    await page.getAttribute('#status-connection', 'data-state'),
    'open',
  );
  await page.close();
});

test('F9 after ㄱ offers its symbols, and a number key picks one', async () => {
  const page = await openPage('2');
  await typeKeys(page, 'r');
  assert.ok((await screen(page)).underlined);
  await page.click('#hanja');
  const list = await candidates(page);
  const symbols = await tableEntries('symbol.txt', 'ㄱ');
  assert.equal(list.setSize, symbols.length);
  assert.deepEqual(list.values, symbols.slice(0, 9));
  await page.screenshot({path: path.join(shots, 'symbols.png')});
  await page.keyboard.press('3');
  assert.deepEqual(await screen(page), {
    text: symbols[2],
    underlined: false,
    caret: symbols[2].length,
    focus: 'text',
  });
  await page.close();
});

test("the toolbar's 文章 button converts the line as the engine's phrase reply says", async () => {
  const socket = connectEngine(server.url);
  await socket.opened;
  const reply = JSON.parse(
    await ask(socket, JSON.stringify({app: 'ime', phrase: '국가는 법률로'})),
  );
  socket.close();
  const converted = reply[1]
    .map(([reading, list]) => (list.length ? list[0] : reading))
    .join('');
  assert.match(converted, /^國家/);
  const page = await openPage('2');
  await typeKeys(page, 'rnrrksms qjqfbffh');
  await page.click('#phrase');
  await page.keyboard.press('Enter');
  assert.deepEqual(await screen(page), {
    text: converted,
    underlined: false,
    caret: converted.length,
    focus: 'text',
  });
  await page.close();
});

test('two tabs on different layouts stay independent', async () => {
  const first = await openPage('2');
  const second = await openPage('39');
  // The same keys, one at a time in turn: each tab composes on its own.
  for (const key of 'mfskgw') {
    await typeKeys(first, key);
    await typeKeys(second, key);
  }
  assert.equal((await screen(first)).text, '르낳ㅈ');
  assert.equal((await screen(second)).text, '한글');
  assert.equal(await first.getAttribute('#status-layout', 'data-layout'), '2');
  await first.close();
  await second.close();
});

test('closing a tab frees its instance', async () => {
  // The tabs of the tests before are closed: their instances go too.
  const count = async () => {
    const now = await status(server.url);
    return [now.instances, now.connections];
  };
  await waitFor(async () => (await count())[0] === 0, 5000, 'no instance');
  const page = await openPage('2');
  assert.deepEqual(await count(), [1, 1]);
  await page.close();
  await waitFor(
    async () => (await count()).join() === '0,0',
    5000,
    'the instance to go',
  );
});

test('the status line says when the connection is lost; a new one gets the layout again', async () => {
  const own = await startServer();
  const page = await browser.context.newPage();
  await page.goto(own.url);
  await page.waitForSelector('#status-tables[data-state="loaded"]', {
    timeout: 30000,
  });
  await page.selectOption('#layout', '39');
  assert.match(await page.textContent('#status-connection'), /Connected/);
  assert.equal(await own.stop(), 0, 'SIGTERM with a page connected');
  await page.waitForSelector('#status-connection[data-state="closed"]');
  assert.match(await page.textContent('#status-connection'), /Disconnected/);

  // The server comes back on the same port: a new instance, on "2" until
  // the page asks for its layout again.
  const again = await startServer(['--port', new URL(own.url).port]);
  try {
    await page.waitForSelector('#status-connection[data-state="open"]', {
      timeout: 15000,
    });
    await page.focus('#text');
    await typeKeys(page, 'mfskgw');
    assert.equal((await screen(page)).text, '한글');
  } finally {
    await page.close();
    assert.equal(await again.stop(), 0);
  }
});

test('at 375 px wide and at 200 % zoom everything stays on screen', async () => {
  // 200 % zoom of a 1000 x 700 window leaves a 500 x 350 CSS-pixel viewport.
  for (const [name, width, height] of [
    ['375px', 375, 667],
    ['zoom-200', 500, 350],
  ]) {
    const page = await openPage('2');
    await page.setViewportSize({width, height});
    await typeKeys(page, 'gksrnr{F9}');
    await candidates(page);
    const layout = await page.evaluate(() => {
      const width = document.documentElement.clientWidth;
      const outside = [...document.querySelectorAll('header *, #text')]
        .filter((e) => e.getBoundingClientRect().right > width + 0.5)
        .map((e) => e.id || e.className || e.tagName);
      const root = document.querySelector('[data-hangul-ime]').shadowRoot;
      const panel = root.querySelector('.candidates').getBoundingClientRect();
      // The window's last row, "add a word", whole and in sight.
      const footer = root.querySelector('.add').getBoundingClientRect();
      const inside = (box, frame) =>
        box.height > 0 &&
        box.left >= frame.left &&
        box.top >= frame.top &&
        box.right <= frame.right &&
        box.bottom <= frame.bottom;
      const viewport = {left: 0, top: 0, right: width, bottom: innerHeight};
      return {
        scrolls: document.documentElement.scrollWidth > width,
        outside,
        panelInside: inside(panel, viewport),
        footerShown: inside(footer, viewport) && inside(footer, panel),
      };
    });
    assert.deepEqual(
      layout,
      {scrolls: false, outside: [], panelInside: true, footerShown: true},
      name,
    );
    await page.screenshot({path: path.join(shots, `page-${name}.png`)});
    // The last candidates are reached in the shortened window.
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    assert.equal((await screen(page)).focus, 'text');
    await page.close();
  }
});
