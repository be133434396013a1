// The person's dictionary on the demo page, typed on as a person types
// (keyboard.mjs): picks that come first next time and after a reload,
// learning off and forgotten, own words added from the candidate window
// and from the page's editor, export and import in the table format, bad
// files, and text that looks like HTML. Prints the time of importing
// 10,000 words.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {after, afterEach, before, test} from 'node:test';

import {
  launchBrowser,
  openDemoPage,
  shownText,
  startServer,
} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  const code = await server?.stop();
  assert.equal(code, 0, `the server exited with ${code}: ${server?.stderr}`);
});

const pages = new Set();
afterEach(async () => {
  for (const page of pages) {
    assert.deepEqual(page.errors, [], 'no script error on the page');
    await page.close();
  }
  pages.clear();
});

async function ready(page) {
  await page.waitForSelector('#status-connection[data-state="open"]');
  await page.waitForSelector('#status-tables[data-state="loaded"]', {
    timeout: 30000,
  });
  await page.waitForSelector('.words-count');
  await page.focus('#text');
}

// The demo page on layout 2, the text area focused; `fresh` empties the
// dictionary first (the tests share one browser profile).
async function openPage({fresh = true} = {}) {
  const page = await openDemoPage(browser.context, server.url);
  pages.add(page);
  await ready(page);
  if (fresh) {
    await page.click('.words-clear');
    await page.click('.words-clear');
    await page.waitForSelector(
      '.words-message:has-text("Everything was removed")',
    );
    await page.focus('#text');
  }
  return page;
}

async function settled(page) {
  await page.waitForSelector('#status[aria-busy="false"]', {state: 'attached'});
}

// The candidates of the open candidate window of the text area (the
// first overlay on the page), all pages of it.
async function candidates(page) {
  await page.waitForFunction(
    () =>
      !document
        .querySelector('[data-hangul-ime]')
        .shadowRoot.querySelector('.candidates').hidden,
  );
  const values = [];
  for (;;) {
    const view = await page.evaluate(() => {
      const root = document.querySelector('[data-hangul-ime]').shadowRoot;
      return {
        values: [...root.querySelectorAll('[role="option"] .value')].map(
          (value) => value.textContent,
        ),
        page: root.querySelector('.page').textContent,
      };
    });
    values.push(...view.values);
    const [at, of] = view.page.split(' / ').map(Number);
    if (!view.page || at === of || values.length >= 18) break;
    await page.keyboard.press('PageDown');
  }
  await page.keyboard.press('Home');
  return values;
}

// Types `keys`, then F9, and reads the candidates; Esc closes them again
// unless `keep`.
async function convert(page, keys, {keep = false} = {}) {
  await typeKeys(page, keys + '{F9}');
  const values = await candidates(page);
  if (!keep) await typeKeys(page, '{Escape}');
  return values;
}

const text = async (page) => (await shownText(page)).text;

test('a pick comes first next time, after a reload, until learning is off or forgotten', async () => {
  const page = await openPage();
  const table = await convert(page, 'gksrnr', {keep: true});
  assert.deepEqual(table.slice(0, 3), ['寒國', '寒菊', '韓國']);
  await typeKeys(page, '3');
  await settled(page);
  assert.equal(await text(page), '韓國');

  const again = await convert(page, ' gksrnr');
  assert.deepEqual(again.slice(0, 4), ['韓國', '寒國', '寒菊', '汗國']);
  assert.equal(again.length, table.length, 'nothing added, nothing lost');
  // The prefixes keep their order: every 한국 candidate before those of 한.
  assert.deepEqual(
    again.slice(table.indexOf('寒')).sort(),
    table.slice(table.indexOf('寒')).sort(),
  );

  await page.reload();
  await ready(page);
  assert.deepEqual((await convert(page, 'gksrnr')).slice(0, 2), [
    '韓國',
    '寒國',
  ]);

  // Learning off: the table's order, and picks are not learned.
  await page.uncheck('.words-learning input');
  await page.focus('#text');
  assert.deepEqual((await convert(page, '', {keep: true})).slice(0, 3), [
    '寒國',
    '寒菊',
    '韓國',
  ]);
  await typeKeys(page, '2');
  await page.reload();
  await ready(page);
  assert.equal(await page.isChecked('.words-learning input'), false);
  await page.check('.words-learning input');
  await page.focus('#text');
  assert.deepEqual((await convert(page, ' gksrnr')).slice(0, 2), [
    '韓國',
    '寒國',
  ]);

  // Forgotten with one action, for good.
  await page.click('.words-forget');
  await page.reload();
  await ready(page);
  assert.deepEqual((await convert(page, 'gksrnr')).slice(0, 3), [
    '寒國',
    '寒菊',
    '韓國',
  ]);
});

test('a word added from the candidate window is offered first', async () => {
  const page = await openPage();
  // 김민준 has no Hanja of its own in the table: the window offers those
  // of 김민 and 김, and the button to add a word.
  const before = await convert(page, 'rlaalswns', {keep: true});
  assert.ok(!before.includes('金旼俊'));
  await typeKeys(page, '{Insert}');
  const form = page.locator('[data-hangul-ime] .word-form');
  await form.waitFor();
  assert.equal(await form.locator('[name="reading"]').inputValue(), '김민준');
  // The form's fields compose and convert too: 金, 旼 and 俊 one by one.
  for (const [keys, number] of [
    ['rla', 1],
    ['als', 7],
    ['wns', 2],
  ]) {
    await typeKeys(page, `${keys}{F9}`);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-hangul-ime]')]
        .slice(1)
        .some((host) => !host.shadowRoot.querySelector('.candidates').hidden),
    );
    await typeKeys(page, String(number));
  }
  await page.waitForFunction(
    () =>
      document
        .querySelector('[data-hangul-ime]')
        .shadowRoot.querySelector('[name="word"]').value === '金旼俊',
  );
  await typeKeys(page, '{Tab}rkadml akfdmf{Enter}');
  await form.waitFor({state: 'hidden'});
  await page.waitForSelector('#message:has-text("The word was added")');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'text');
  assert.equal(await text(page), '김민준');

  const after = await convert(page, '', {keep: true});
  assert.equal(after[0], '金旼俊');
  assert.deepEqual(after.slice(1), before);
  const note = await page.evaluate(
    () =>
      document
        .querySelector('[data-hangul-ime]')
        .shadowRoot.querySelector('[role="option"] .note').textContent,
  );
  assert.equal(note, '감의 말을');
  await typeKeys(page, '{Enter}');
  await settled(page);
  assert.equal(await text(page), '金旼俊');
  // The editor lists it.
  assert.deepEqual(
    await page
      .locator('.words-list tbody tr td:nth-child(-n+3)')
      .allTextContents(),
    ['김민준', '金旼俊', '감의 말을'],
  );
});

test('the editor adds, edits and removes words, typed in Hangul', async () => {
  const page = await openPage();
  await page.focus('.words-form [name="reading"]');
  await typeKeys(page, 'gksrnr{Tab}gksrnrdj{Tab}{Shift+Space}korean{Enter}');
  await page.waitForSelector('.words-message:has-text("Added")');
  assert.deepEqual(
    await page.locator('.words-list td:nth-child(-n+3)').allTextContents(),
    ['한국', '한국어', 'korean'],
  );
  await page.focus('#text');
  assert.deepEqual((await convert(page, 'gksrnr')).slice(0, 2), [
    '한국어',
    '寒國',
  ]);

  await page.click('.words-edit');
  await page.fill('.words-form [name="word"]', '韓國語');
  await page.click('.words-form [type="submit"]');
  await page.waitForSelector('.words-message:has-text("Changed")');
  await page.focus('#text');
  assert.deepEqual((await convert(page, '')).slice(0, 2), ['韓國語', '寒國']);

  await page.click('.words-remove');
  await page.waitForSelector('.words-count:has-text("0 ")');
  await page.focus('#text');
  assert.deepEqual((await convert(page, '')).slice(0, 2), ['寒國', '寒菊']);
});

test('a word added in one tab is offered in another at once', async () => {
  const first = await openPage();
  const second = await openPage({fresh: false});
  await first.fill('.words-form [name="reading"]', '한국');
  await first.fill('.words-form [name="word"]', '大韓');
  await first.click('.words-form [type="submit"]');
  await first.waitForSelector('.words-message:has-text("Added")');
  await second.waitForSelector('.words-word:has-text("大韓")');
  await second.focus('#text');
  assert.equal((await convert(second, 'gksrnr'))[0], '大韓');
});

test('export, clear, import: the same order is back', async () => {
  const page = await openPage();
  await page.fill('.words-form [name="reading"]', '한국');
  await page.fill('.words-form [name="word"]', '韓国');
  await page.fill('.words-form [name="note"]', '일본 신자체: 新字体');
  await page.click('.words-form [type="submit"]');
  await page.waitForSelector('.words-message:has-text("Added")');
  await page.focus('#text');
  await convert(page, 'gksrnr', {keep: true});
  await typeKeys(page, '{End}{Enter}'); // the last candidate, of 한
  await settled(page);
  const before = await convert(page, '{Control+a}{Backspace}gksrnr');
  assert.equal(before[0], '韓国');
  assert.ok(before.indexOf('寒') > before.indexOf('寒菊'));

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('.words-export'),
  ]);
  const file = await readFile(await download.path(), 'utf8');
  assert.match(file, /^한국:韓国:일본 신자체: 新字体$/m);
  assert.match(file, /^#picked:한:忓:$/m, file);

  await page.click('.words-clear');
  await page.click('.words-clear');
  await page.waitForSelector('.words-count:has-text("0 ")');
  await page.focus('#text');
  assert.notDeepEqual(
    await convert(page, '{Control+a}{Backspace}gksrnr'),
    before,
  );

  await page.setInputFiles('.words-file', {
    name: 'words.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from(file),
  });
  await page.waitForSelector('.words-message:has-text("Imported")');
  assert.match(
    await page.textContent('.words-message'),
    / 2 added, 0 already there, 0 bad/,
  );
  await page.reload();
  await ready(page);
  assert.deepEqual(await convert(page, '{Control+a}{Backspace}gksrnr'), before);
});

test('a malformed file gives line-numbered errors and changes nothing else', async () => {
  const page = await openPage();
  await page.fill('.words-form [name="reading"]', '한국');
  await page.fill('.words-form [name="word"]', '韓国');
  await page.click('.words-form [type="submit"]');
  await page.waitForSelector('.words-message:has-text("Added")');
  await page.focus('#text');
  const before = await convert(page, 'gksrnr');

  const lines = [
    '# my words',
    '한국:韓国:a note that would replace mine',
    'just text',
    '가나:<img src=x onerror="document.title=1">:<b>bold</b>',
    ':빈읽기:',
    '나:\u0001:',
  ];
  await page.setInputFiles('.words-file', {
    name: 'bad.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from(lines.join('\n')),
  });
  await page.waitForSelector('.words-message:has-text("Imported")');
  assert.match(
    await page.textContent('.words-message'),
    / 1 added, 1 already there, 3 bad/,
  );
  const errors = await page.locator('.words-errors li').allTextContents();
  assert.deepEqual(
    errors.map((error) => error.split(':')[0]),
    ['3', '5', '6'],
  );
  assert.match(errors[0], /just text/);

  await page.focus('#text');
  assert.deepEqual(await convert(page, '{Control+a}{Backspace}gksrnr'), before);
  assert.deepEqual(
    await page.locator('.words-list td:nth-child(-n+3)').allTextContents(),
    [
      '가나',
      '<img src=x onerror="document.title=1">',
      '<b>bold</b>',
      '한국',
      '韓国',
      '',
    ],
  );
  // Shown as text in the candidate window too.
  const shown = await convert(page, '{Control+a}{Backspace}rksk', {keep: true});
  assert.equal(shown[0], '<img src=x onerror="document.title=1">');
  assert.equal(
    await page.evaluate(
      () =>
        document.querySelectorAll('img, b').length +
        document
          .querySelector('[data-hangul-ime]')
          .shadowRoot.querySelectorAll('img, b').length,
    ),
    0,
  );
  assert.notEqual(await page.title(), '1');
});

test('10,000 words import at once (time printed)', async () => {
  const page = await openPage();
  const lines = [];
  for (let k = 0; k < 10000; k++) {
    lines.push(
      `가${String.fromCharCode(0xac00 + (k % 11172))}${k}:字${k}:note ${k}`,
    );
  }
  // In the page: from the file's choice to the report shown, the words
  // stored and listed.
  const shown = page.evaluate(
    () =>
      new Promise((resolve) => {
        let chosen = 0;
        document.querySelector('.words-file').addEventListener(
          'change',
          () => {
            chosen = performance.now();
          },
          {capture: true},
        );
        new MutationObserver(() => {
          if (
            document
              .querySelector('.words-message')
              .textContent.includes('Imported')
          ) {
            requestAnimationFrame(() => resolve(performance.now() - chosen));
          }
        }).observe(document.querySelector('.words-message'), {childList: true});
      }),
  );
  await page.setInputFiles('.words-file', {
    name: 'many.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from(lines.join('\n')),
  });
  const elapsed = await shown;
  assert.match(await page.textContent('.words-message'), / 10000 added/);
  console.log(
    `import of 10,000 words, file chosen to stored and shown: ${elapsed.toFixed(
      0,
    )} ms`,
  );
  await page.reload();
  await ready(page);
  assert.match(await page.textContent('.words-count'), /^10000 /);
});
