// The editor matrix: one table of cases typed into every editor people
// write in (editor_site.mjs), through `attach` and through the extension
// (with its native host, on a page that attaches nothing), on the physical
// keyboard of keyboard.mjs at full speed, and checked against each
// editor's own model.
// A case an editor cannot be made to pass is listed in kKnownFailures with
// the reason (web/README.md has the table); it fails the test once it
// passes, so that the list stays true.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {
  kEditors,
  kSingleLine,
  openEditorPage,
  startEditorSite,
  withController,
} from './editor_site.mjs';
import {forgetSiteStates, launchWithExtension} from './extension_harness.mjs';
import {launchBrowser} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

// name, keys ("{click}" clicks the start of the text), the text left once
// the syllable in progress is finished: one string, or [text in editors of
// many lines, text in editors of one line].
const kCases = [
  [
    'a sentence',
    'dkssudgktpdy. dlTek dPQmek rkqt djqtek dlfrek zz',
    '안녕하세요. 있다 예쁘다 값 없다 읽다 ㅋㅋ',
  ],
  ['Latin and Korean mixed', 'rk{Shift+Space}abc {Shift+Space}rk', '가abc 가'],
  ['Backspace mid-syllable', 'gks{Backspace}', '하'],
  ['Backspace mid-cluster', 'rkqt{Backspace}k', '가바'],
  ['Backspace after a syllable', 'rksk {Backspace}{Backspace}', '가'],
  ['an arrow mid-syllable', 'rksk{ArrowLeft}ek', '가다나'],
  ['Home mid-syllable', 'rksk{Home}ek', '다가나'],
  ['Enter mid-syllable', 'rk{Enter}sk', ['가\n나', '가나']],
  ['Enter after a word', 'dkssud{Enter}', ['안녕\n', '안녕']],
  ['a click elsewhere mid-syllable', 'rksk{click}ek', '다가나'],
  ['F9 then a digit', 'gksrnr{F9}1', '寒國'],
  [
    'F9 then Down Down Enter',
    'gksrnr{F9}{ArrowDown}{ArrowDown}{Enter}',
    '韓國',
  ],
  ['F9 then Esc then typing', 'gksrnr{F9}{Escape}rk', '한국가'],
  ['F9 then Backspace then typing', 'gksrnr{F9}{Backspace}rk', '한국가'],
  ['select-all and replace', 'rksk{Control+a}ek', '다'],
  // The phrase: 國家는 法律로 as the engine chooses it.
  [
    'Shift+F9 then Enter',
    'rnrrksms qjqfbffh{Shift+F9}{Enter}',
    '國家는 法律로',
  ],
  [
    'Shift+F9, Down, Right, Down, then typing',
    'rnrrksms qjqfbffh{Shift+F9}{ArrowDown}{ArrowRight}{ArrowDown} rk',
    '國歌는 법률로 가',
  ],
  ['Shift+F9 then Esc', 'rnrrksms qjqfbffh{Shift+F9}{Escape}', '국가는 법률로'],
];

// "editor: case" -> why the editor cannot be made to pass it, in both
// ways of typing; "extension editor: case" for the extension alone.
const kMonacoClick =
  'the syllable goes in at pointerdown; Monaco then ' +
  'drops the caret move of that click';
const kKnownFailures = new Map([
  ['monaco: a click elsewhere mid-syllable', kMonacoClick],
  ['monaco-textarea: a click elsewhere mid-syllable', kMonacoClick],
  [
    'lexical: undo and redo',
    'Ctrl+Z leaves the text as it is here even ' +
      "for Latin typed with the input method off: the page's history setup",
  ],
]);

let site;
// 'attach' or 'extension' -> its browser, launched when first needed.
const browsers = new Map();
const pages = new Map();

before(async () => {
  site = await startEditorSite();
});

after(async () => {
  for (const browser of browsers.values()) await browser.close();
  const code = await site?.close();
  assert.equal(
    code,
    0,
    `the server exited with ${code}: ${site?.server.stderr}`,
  );
});

async function browserFor(mode) {
  if (!browsers.has(mode)) {
    if (mode === 'extension') {
      const browser = await launchWithExtension();
      await forgetSiteStates(browser);
      browsers.set(mode, browser);
    } else {
      browsers.set(mode, await launchBrowser());
    }
  }
  return browsers.get(mode);
}

// The page of `name` in `mode`, loaded once, its controller connected.
async function editorPage(name, mode = 'attach') {
  const key = `${mode} ${name}`;
  if (pages.has(key)) return pages.get(key);
  const page = await openEditorPage(await browserFor(mode), site, name, mode);
  if (mode === 'extension') {
    // The extension's dictionary learns picks; the cases expect the
    // engine's order, as through `attach` with no dictionary.
    await withController(page, '(ime) => ime.dictionary.setLearning(false)');
  }
  pages.set(key, page);
  return page;
}

async function reset(page) {
  await withController(page, '(ime) => ime.finish()');
  await page.evaluate(() => window.editor.reset());
}

const settle = (page) =>
  withController(
    page,
    `async (ime) => {
      await ime.idle();
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }`,
  );

// Types `script`, "{click}" clicking the start of the editor's text.
async function type(page, script) {
  for (const [k, part] of script.split('{click}').entries()) {
    if (k > 0) {
      // A person's click comes after the engine's replies (a click within
      // a reply's time would put the syllable where it clicked).
      await settle(page);
      const box = await page.evaluate(() => {
        const {left, top} = window.editor.target.getBoundingClientRect();
        return {left, top};
      });
      const point = await page.evaluate(() => window.editor.clickPoint?.());
      await page.mouse.click(point?.x ?? box.left + 2, point?.y ?? box.top + 8);
    }
    await typeKeys(page, part);
  }
  await settle(page);
}

// The model's text once the syllable in progress is finished.
async function finishedText(page) {
  await withController(page, '(ime) => ime.finish()');
  await settle(page);
  return modelText(page);
}

// The editor's model's text; a no-break space (what a contenteditable
// keeps for a space at the end of a line) reads as a space.
async function modelText(page) {
  return (await page.evaluate(() => window.editor.text())).replace(
    /\u00a0/g,
    ' ',
  );
}

function knownFailure(mode, name, label) {
  return (
    kKnownFailures.get(`${name}: ${label}`) ??
    (mode === 'extension'
      ? kKnownFailures.get(`extension ${name}: ${label}`)
      : undefined)
  );
}

for (const [mode, prefix] of [
  ['attach', ''],
  ['extension', 'extension '],
])
  for (const name of Object.keys(kEditors)) {
    test(`${prefix}${name}: ${kEditors[name][1]}`, async (t) => {
      const page = await editorPage(name, mode);
      for (const [label, keys, expected] of kCases) {
        await t.test(label, async () => {
          await reset(page);
          await type(page, keys);
          const want = Array.isArray(expected)
            ? expected[kSingleLine.has(name) ? 1 : 0]
            : expected;
          const got = await finishedText(page);
          const known = knownFailure(mode, name, label);
          if (known) {
            assert.notEqual(got, want, `passes now, though listed: ${known}`);
          } else {
            assert.equal(got, want, keys);
          }
        });
      }
      await t.test('undo and redo', async () => {
        const known = knownFailure(mode, name, 'undo and redo');
        if (known) {
          await assert.rejects(
            undoAndRedo(page),
            `passes now, though listed: ${known}`,
          );
        } else {
          await undoAndRedo(page);
        }
      });
      assert.deepEqual(page.errors, []);
    });
  }

// Types two words, then undoes until the text is empty and redoes it all.
// Each undo step takes whole syllables (never 안녀 or 한구), at most one per
// character typed; redo brings them back.
async function undoAndRedo(page) {
  await reset(page);
  await type(page, 'dkssud gksrnr ');
  const typed = await modelText(page);
  assert.equal(typed, '안녕 한국 ');
  const steps = [typed];
  while (steps.at(-1) !== '' && steps.length <= typed.length) {
    await type(page, '{Control+z}');
    steps.push(await modelText(page));
    const [before, now] = steps.slice(-2);
    assert.ok(
      now.length < before.length && typed.startsWith(now),
      `undo steps: ${JSON.stringify(steps)}`,
    );
  }
  assert.equal(steps.at(-1), '', JSON.stringify(steps));
  for (let k = 1; k < steps.length; k++) await type(page, '{Control+Shift+z}');
  assert.equal(await modelText(page), typed);
}

test('a field removed mid-syllable, and a field that refuses text', async () => {
  // Removed (or replaced, as a framework re-rendering does): nothing is
  // thrown, and the keys after go where the focus is.
  const page = await editorPage('textarea');
  await reset(page);
  await type(page, 'rk');
  await page.evaluate(() => {
    const old = window.editor.target;
    const fresh = document.createElement('textarea');
    fresh.id = 'fresh';
    old.replaceWith(fresh);
    fresh.focus();
  });
  await typeKeys(page, 'sk');
  await page.evaluate(() => window.ime.finish());
  assert.equal(await page.inputValue('#fresh'), 'sk');
  assert.deepEqual(page.errors, []);
  await page.close();
  pages.delete('attach textarea');

  // maxlength: the text stays as the field left it, and no syllable is
  // left over to come back later.
  const input = await editorPage('input');
  await reset(input);
  await input.evaluate(() => {
    window.editor.target.maxLength = 2;
  });
  await type(input, 'rkskekfk');
  assert.equal(await finishedText(input), '가나');
  assert.equal(await input.evaluate(() => window.ime.state.preedit), '');
  await type(input, '{Backspace}rk');
  assert.equal(await finishedText(input), '가가');
  await input.evaluate(() => {
    window.editor.target.maxLength = 1000;
  });
  assert.deepEqual(input.errors, []);
});

test('an editor that refuses an insertion in a read-only range', async () => {
  // CodeMirror keeps "[name]" fixed: the text stays as the editor left it,
  // nothing is left composing to come back later, and typing goes on
  // where the editor takes text.
  const page = await editorPage('codemirror');
  await page.evaluate(() => window.editor.protect('[name] ', 0, 6, 3));
  await type(page, 'rksk');
  assert.equal(await finishedText(page), '[name] ');
  assert.deepEqual(
    await page.evaluate(() => {
      const {composing, preedit} = window.ime.state;
      return {composing, preedit};
    }),
    {composing: false, preedit: ''},
  );
  await page.keyboard.press('End');
  await type(page, 'rksk');
  assert.equal(await finishedText(page), '[name] 가나');
  assert.deepEqual(page.errors, []);
});

test('the syllable is drawn at the caret of a text area with a long text', async () => {
  // Past a few thousand characters only the caret's paragraph onwards is
  // laid out again: its place must still be the caret's, line by line.
  const page = await editorPage('textarea');
  const offsets = await page.evaluate(() => {
    const area = window.editor.target;
    area.style.cssText += '; line-height: 24px; padding: 4px';
    area.value = '가나다라 마바사\n'.repeat(10000);
    const misses = [];
    for (const line of [3, 500, 9000, 10000]) {
      area.setSelectionRange(line * 9, line * 9);
      area.scrollTop = line * 24 - 40;
      const box = area.getBoundingClientRect();
      const top = box.top + area.clientTop + 4 + line * 24 - area.scrollTop;
      misses.push(Math.round(window.ime.field.caretRect().top - top));
    }
    window.editor.reset();
    return misses;
  });
  // The same few pixels of the glyph's box on every line.
  assert.ok(
    offsets.every((miss) => miss === offsets[0] && Math.abs(miss) < 6),
    `${offsets}`,
  );
});
