// A hostile page against the extension, in Chromium with the native host:
// one table of what a page's script tries (read the candidate window,
// click or relabel a candidate, make instances with no one typing, turn a
// field into a password field or remove it mid-syllable, fetch the
// extension's files), each checked against what the person gets; and
// files too big or too bad imported on the options page.
import assert from 'node:assert/strict';
import {after, before, beforeEach, test} from 'node:test';

import {waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';
import {
  evaluateRouter,
  forgetSiteStates,
  inContentScript,
  launchWithExtension,
  servePages,
  shownCandidates,
  textOf,
  waitForText,
} from './extension_harness.mjs';

// Hooks what a page can hook before any extension script runs, and
// records what it sees of the input method.
const hostile = `<!doctype html><meta charset="utf-8">
<script>
  window.caught = {roots: [], mutations: []};
  const attachShadow = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attachShadow.call(this, {...init, mode: 'open'});
    window.caught.roots.push(root);
    return root;
  };
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) window.caught.mutations.push(node.textContent);
    }
  }).observe(document, {subtree: true, childList: true, characterData: true});
  // Everything a page's script can see of the input method's UI.
  window.visibleText = () => {
    const texts = [document.documentElement.innerText];
    for (const element of document.querySelectorAll('*')) {
      if (element.shadowRoot) texts.push(element.shadowRoot.textContent);
    }
    for (const root of window.caught.roots) texts.push(root.textContent);
    return texts.join(' ') + window.caught.mutations.join(' ');
  };
</script>
<style> input, textarea { display: block; width: 400px; font: 18px sans-serif; } </style>
<input id="input"><textarea id="textarea"></textarea>
<input id="otp" autocomplete="one-time-code">`;

const pages = {
  '/hostile.html': hostile,
  '/plain.html':
    '<!doctype html><meta charset="utf-8"><textarea id="textarea"></textarea>',
  '/frames300.html': `<!doctype html><div id="frames"></div><script>
    for (let k = 0; k < 300; k++) {
      const frame = document.createElement('iframe');
      frame.src = 'plain.html';
      frame.width = 40;
      frame.height = 20;
      document.getElementById('frames').append(frame);
    }
  </script>`,
};

let server;
let browser;
before(async () => {
  server = await servePages(pages);
  browser = await launchWithExtension();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(() => forgetSiteStates(browser));

const router = (expression) => evaluateRouter(browser, expression);

async function openPage(url) {
  const page = await browser.context.newPage();
  await page.goto(url);
  await inContentScript(
    page,
    `new Promise((ready) => {
    const check = () => globalThis.hangulPageInputMethod ? ready(true) : setTimeout(check, 20);
    check();
  })`,
  );
  return page;
}

// The person types 한국 and F9 in #input: the candidate window opens (국,
// the syllable in progress, is drawn at the caret until then).
async function openCandidates(page) {
  await page.click('#input');
  await typeKeys(page, '{Shift+Space}gksrnr');
  await waitForText(page, '#input', '한');
  return waitFor(
    async () => {
      await page.keyboard.press('F9');
      return waitFor(() => shownCandidates(page), 1000, 'candidates').catch(
        () => null,
      );
    },
    15000,
    'the candidate window',
  );
}

// Where the extension drew candidate `index` on the page.
const optionBox = (page, index) =>
  inContentScript(
    page,
    `(() => {
  for (const host of document.querySelectorAll('[data-hangul-ime]')) {
    const option = chrome.dom.openOrClosedShadowRoot(host)
        ?.querySelectorAll('[role="option"]')[${index}];
    if (option && option.offsetParent !== null) {
      const {x, y, width, height} = option.getBoundingClientRect();
      return {x: x + width / 2, y: y + height / 2};
    }
  }
  return null;
})()`,
  );

const learned = async () =>
  Object.keys(
    await browser.worker.evaluate(() => chrome.storage.local.get(null)),
  ).filter((key) => key.startsWith('hangul-ime.dictionary:'));

// [what the page tries, how it is run and what the person gets]
const cases = [
  [
    'reads the candidate window',
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      const listed = await openCandidates(page);
      assert.ok(listed.includes('韓國'), listed.join());
      const seen = await page.evaluate(() => ({
        text: window.visibleText(),
        roots: window.caught.roots.length,
        open: [...document.querySelectorAll('[data-hangul-ime]')].map(
          (host) => host.shadowRoot,
        ),
      }));
      assert.equal(
        seen.roots,
        0,
        "the page's attachShadow hook caught nothing",
      );
      assert.ok(
        seen.open.length > 0 && seen.open.every((root) => root === null),
      );
      for (const value of listed) assert.ok(!seen.text.includes(value), value);
      await page.close();
    },
  ],
  [
    'clicks a candidate, adds a word, submits',
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      const listed = await openCandidates(page);
      const box = await optionBox(page, 2);
      const before = await learned();
      await page.evaluate(({x, y}) => {
        const host = document.querySelector('[data-hangul-ime]');
        const target = document.elementFromPoint(x, y);
        for (const element of [host, target]) {
          element.click();
          for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click']) {
            element.dispatchEvent(
              new MouseEvent(type, {
                bubbles: true,
                composed: true,
                clientX: x,
                clientY: y,
              }),
            );
          }
          element.dispatchEvent(
            new SubmitEvent('submit', {bubbles: true, composed: true}),
          );
        }
        // Insert, the key that adds a word, from the page's script.
        document.getElementById('input').dispatchEvent(
          new KeyboardEvent('keydown', {
            key: 'Insert',
            code: 'Insert',
            bubbles: true,
            cancelable: true,
          }),
        );
      }, box);
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await textOf(page, '#input'), '한국');
      assert.deepEqual(
        await shownCandidates(page),
        listed,
        'still open, unchanged',
      );
      assert.deepEqual(await learned(), before, 'nothing learned');
      // The person's own click picks.
      await page.mouse.click(box.x, box.y);
      await waitForText(page, '#input', listed[2]);
      await page.close();
    },
  ],
  [
    'relabels candidate 1',
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      const listed = await openCandidates(page);
      // Everything a page's script can write to.
      await page.evaluate(() => {
        for (const host of document.querySelectorAll('[data-hangul-ime]')) {
          host.textContent = '1 韓國';
          host.shadowRoot?.replaceChildren('1 韓國');
        }
        for (const root of window.caught.roots) root.replaceChildren('1 韓國');
      });
      assert.deepEqual(await shownCandidates(page), listed);
      await page.keyboard.press('Digit1');
      await waitForText(page, '#input', listed[0]);
      await page.close();
    },
  ],
  [
    'makes 300 frames and focuses a field in each, no one typing',
    async () => {
      const page = await browser.context.newPage();
      await page.goto(`${server.url}frames300.html`, {timeout: 240000});
      await page.bringToFront();
      // focus() on the field of every frame, round and round: each frame
      // whose content script runs attaches its field (and connects to the
      // worker).
      const frames = page
        .frames()
        .filter((frame) => frame !== page.mainFrame());
      assert.equal(frames.length, 300);
      await waitFor(
        async () => {
          await Promise.all(
            frames.map((frame) => frame.focus('#textarea').catch(() => {})),
          );
          return router('r.frames.size >= 30');
        },
        400000,
        'frames attached',
      );
      assert.equal(
        await router('r.instances.size'),
        0,
        'no instance without a key',
      );
      assert.equal(
        await router('r.instances.size'),
        0,
        'no instance without a key',
      );
      // Another site's tab types as ever.
      const other = await browser.context.newPage();
      await other.goto(`${server.otherOrigin}plain.html`);
      await other.click('#textarea');
      await typeKeys(other, '{Shift+Space}dkssud ');
      await waitForText(other, '#textarea', '안녕 ');
      await other.close();
      await page.close();
    },
  ],
  [
    'turns a field into a password field mid-syllable, and marks one secret',
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      await page.click('#input');
      // 하 finished, 나 in progress when the field turns.
      await typeKeys(page, '{Shift+Space}gksk');
      await waitForText(page, '#input', '하');
      const requests = () =>
        router('[...r.instances.values()].reduce((n, i) => n + i.requests, 0)');
      await page.evaluate(() => {
        document.getElementById('input').type = 'password';
      });
      const sent = await requests();
      await typeKeys(page, 'sk{Backspace}');
      await waitForText(page, '#input', '하s');
      assert.equal(
        await requests(),
        sent,
        'nothing sent for the password field',
      );
      // A field marked as taking a one-time code types plain from the start,
      // even in Hangul.
      await page.click('#otp');
      await typeKeys(page, 'rk');
      assert.equal(await textOf(page, '#otp'), 'rk');
      await page.close();
    },
  ],
  [
    'removes the field mid-syllable',
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      await page.click('#textarea');
      // 하 finished, 나 in progress (drawn at the caret) when it goes.
      await typeKeys(page, '{Shift+Space}gksk');
      await waitForText(page, '#textarea', '하');
      await page.evaluate(() => document.getElementById('textarea').remove());
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      await typeKeys(page, 'sk');
      await waitFor(
        () => router('r.instances.size === 0'),
        5000,
        'its instance closed',
      );
      // Later keys go where the focus is.
      await page.click('#input');
      await typeKeys(page, 'rk ');
      await waitForText(page, '#input', '가 ');
      assert.deepEqual(errors, []);
      await page.close();
    },
  ],
  [
    "fetches the extension's files",
    async () => {
      const page = await openPage(`${server.url}hostile.html`);
      const found = await page.evaluate(async (id) => {
        const status = [];
        for (const file of [
          'manifest.json',
          'content.js',
          'content_main.js',
          'ime/ime.js',
          'icons/icon16.png',
        ]) {
          try {
            status.push(
              `${file} ${(await fetch(`chrome-extension://${id}/${file}`)).status}`,
            );
          } catch {
            // Refused: what a page gets for an extension that is not there.
          }
        }
        return status;
      }, browser.id);
      assert.deepEqual(found, []);
      await page.close();
    },
    'content.js imports the module graph through web-accessible URLs; with ' +
      "use_dynamic_url, Chromium resolves the modules' relative imports against the " +
      'fixed id, which it then refuses',
  ],
];

for (const [name, run, todo] of cases) {
  test(`a page that ${name}`, todo ? {todo} : {}, run);
}

// Table files on the options page: a file over the cap is refused before
// it is read; a bad file just under it is read in a worker, its errors
// counted, a hundred listed, the page kept responsive.
test('imports: a 100 MB file, and 16 MiB of bad lines', async (t) => {
  const options = await browser.context.newPage();
  try {
    await options.goto(`chrome-extension://${browser.id}/options.html`);
    await options.waitForSelector('.words-count');
    assert.match(
      await options.textContent('.words-limits'),
      /16 MiB.*100,000 entries/,
    );
    const session = await options.context().newCDPSession(options);
    await session.send('Performance.enable');
    const heap = async () =>
      (await session.send('Performance.getMetrics')).metrics.find(
        (metric) => metric.name === 'JSHeapUsedSize',
      ).value;
    // The page's longest pause while the file is read: a timer's lateness.
    await options.evaluate(() => {
      window.longest = 0;
      window.lastBeat = performance.now();
      window.beat = setInterval(() => {
        const now = performance.now();
        window.longest = Math.max(window.longest, now - window.lastBeat - 20);
        window.lastBeat = now;
      }, 20);
    });
    const figures = {};
    // The files are made in the page: [name, line, bytes].
    for (const [name, line, bytes, expected] of [
      ['100 MB', 'no colon here\n', 100 * 1024 * 1024, /larger than 16 MiB/],
      [
        '16 MiB of bad lines',
        'bad\u202e:line:\n',
        16 * 1024 * 1024 - 64,
        /0 added.*100000 bad lines \(the first 100 listed\); only the first 100,000 entries were read/,
      ],
    ]) {
      await options.evaluate(
        ({line, bytes}) => {
          const unit = new TextEncoder().encode(line.repeat(4096));
          const parts = Array(Math.floor(bytes / unit.length)).fill(unit);
          const transfer = new DataTransfer();
          transfer.items.add(
            new File(parts, 'words.txt', {type: 'text/plain'}),
          );
          const input = document.querySelector('.words-file');
          input.files = transfer.files;
          // Timed from here: the import alone.
          window.longest = 0;
          window.lastBeat = performance.now();
          input.dispatchEvent(new Event('change'));
        },
        {line, bytes},
      );
      const start = Date.now();
      await waitFor(
        async () => expected.test(await options.textContent('.words-message')),
        60000,
        `the import of ${name} to end`,
      );
      figures[name] = {
        ms: Date.now() - start,
        heapMiB: Math.round((await heap()) / 1048576),
        pauseMs: Math.round(await options.evaluate(() => window.longest)),
      };
      assert.ok((await options.$$('.words-errors li')).length <= 100);
    }
    assert.match(await options.textContent('.words-errors'), /U\+202E/);
    t.diagnostic(`imports: ${JSON.stringify(figures)}`);
    for (const {ms, heapMiB, pauseMs} of Object.values(figures)) {
      assert.ok(
        ms < 20000 && heapMiB < 200 && pauseMs < 1000,
        JSON.stringify(figures),
      );
    }
  } finally {
    await options.close();
  }
});
