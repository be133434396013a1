// The library embedded in a page of another origin, as web/README.md
// shows: the page comes from a second server (another port), imports
// /ime.js from `hangul-engine serve --allow-origin`, and attaches to an
// input in a form, a textarea, a contenteditable div, a framework-like
// field that writes its value back on every input event, a textarea at
// the bottom of the window, and an input whose engine is reached through a
// message-port transport of the page's own. Its CSS tries to restyle
// everything.
// Screenshots of the candidate window at the caret in each kind of field
// go to the build folder's screenshots/.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {launchBrowser, screenshotDir, startServer, status, waitFor}
    from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

const kFields = ['input', 'area', 'editable', 'framework', 'bottom'];
// A field whose engine is reached through a message port, as a browser
// extension reaches its native host: the transport is the page's own.
const kPorted = 'ported';

function pageHtml(engineUrl) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Notes</title>
<style>
  * { all: unset; }
  head, script, style, title { display: none; }
  body { display: block; margin: 16px; font: 16px/1.4 sans-serif; }
  input, textarea, [contenteditable] {
    display: block; box-sizing: border-box; width: 320px; max-width: 90vw;
    margin: 0 0 12px; padding: 6px 8px; border: 1px solid #888;
    font: 18px/1.5 "NanumGothic", sans-serif; white-space: pre-wrap;
  }
  textarea, [contenteditable] { height: 4.5em; overflow: auto; }
  #bottom { position: fixed; bottom: 0; left: 16px; margin: 0; height: 3em; }
</style></head>
<body>
<form id="form"><input id="input" name="note" aria-label="input"></form>
<textarea id="area" aria-label="textarea"></textarea>
<div id="editable" contenteditable="true" aria-label="editable"></div>
<input id="framework" aria-label="framework">
<input id="ported" aria-label="ported">
<textarea id="bottom" aria-label="bottom"></textarea>
<script type="module">
  import {attach} from '${engineUrl}ime.js';
  // The far end of the port relays to the engine (in an extension, the
  // service worker and the native host would). Replies wait while
  // window.holdReplies is set, until window.releaseReplies(): a slow
  // engine, on cue.
  window.holdReplies = false;
  const waiting = [];
  class PortTransport {
    constructor() {
      const channel = new MessageChannel();
      const far = channel.port2;
      const socket = new WebSocket('${engineUrl.replace('http', 'ws')}engine');
      socket.onopen = () => far.postMessage({state: 'open'});
      socket.onclose = () => far.postMessage({state: 'closed'});
      socket.onmessage = (event) => {
        if (window.holdReplies) waiting.push(() => far.postMessage({reply: event.data}));
        else far.postMessage({reply: event.data});
      };
      window.releaseReplies = () => {
        window.holdReplies = false;
        for (const send of waiting.splice(0)) send();
      };
      far.onmessage = (event) => socket.send(event.data);
      this.socket = socket;
      this.port = channel.port1;
      this.state = 'connecting';
      this.onmessage = () => {};
      this.onstatechange = () => {};
      this.port.onmessage = ({data}) => {
        if ('reply' in data) this.onmessage(data.reply);
        if (data.state && data.state !== this.state) {
          this.state = data.state;
          this.onstatechange(data.state);
        }
      };
    }
    send(text) { this.port.postMessage(text); }
    close() { this.port.close(); this.socket.close(); this.state = 'closed'; }
  }
  window.submitted = [];
  document.getElementById('form').addEventListener('submit', (event) => {
    event.preventDefault();
    window.submitted.push(new FormData(event.target).get('note'));
  });
  // A framework's controlled field: the model follows every input event
  // and is written back to the field.
  const field = document.getElementById('framework');
  window.model = '';
  window.renders = 0;
  field.addEventListener('input', () => {
    window.model = field.value;
    field.value = window.model;
    window.renders++;
  });
  window.inputTypes = [];
  for (const id of ${JSON.stringify(kFields)}) {
    for (const type of ['beforeinput', 'input']) {
      document.getElementById(id).addEventListener(type,
          (event) => window.inputTypes.push(\`\${type}:\${event.inputType}\`));
    }
  }
  window.imes = {};
  for (const id of ${JSON.stringify(kFields)}) {
    window.imes[id] = attach(document.getElementById(id));
  }
  window.imes.${kPorted} = attach(document.getElementById('${kPorted}'),
                                  {transport: new PortTransport(), layout: '39'});
  window.ready = true;
</script>
</body></html>`;
}

let site;
let siteUrl;
let server;
let browser;
let page;
let shots;

before(async () => {
  let html = '';
  site = http.createServer((request, response) => {
    response.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
    response.end(html);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  siteUrl = `http://127.0.0.1:${site.address().port}/`;
  server = await startServer(['--allow-origin', new URL(siteUrl).origin]);
  html = pageHtml(server.url);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.bringToFront();
  await page.goto(siteUrl);
  await page.waitForFunction(() => window.ready === true);
  await page.waitForFunction(() => Object.values(window.imes)
      .every((ime) => ime.state.tables === 'loaded'), null, {timeout: 30000});
  shots = await screenshotDir();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => site?.close(resolve));
  const code = await server?.stop();
  assert.equal(code, 0, `the server exited with ${code}: ${server?.stderr}`);
});

async function settled(id) {
  await page.evaluate((field) => window.imes[field].idle(), id);
}

async function valueOf(id) {
  return page.evaluate((field) => {
    const element = document.getElementById(field);
    return element.isContentEditable ? element.innerText : element.value;
  }, id);
}

async function clear(id) {
  await page.evaluate((field) => {
    const element = document.getElementById(field);
    if (element.isContentEditable) element.textContent = '';
    else element.value = '';
    element.focus();
  }, id);
}

// The candidate window's box and the caret's, in viewport coordinates.
async function geometry(id) {
  return page.evaluate((field) => {
    const hosts = [...document.querySelectorAll('[data-hangul-ime]')];
    const panel = hosts.map((host) => host.shadowRoot.querySelector('.candidates'))
        .find((candidate) => !candidate.hidden);
    const box = panel.getBoundingClientRect();
    const style = getComputedStyle(panel);
    const corners = ({left, top, right, bottom}) => ({left, top, right, bottom});
    return {
      panel: corners(box),
      // The last row, "add a word".
      footer: corners(panel.querySelector('.add').getBoundingClientRect()),
      // Candidates cut in two by the bottom of a list cut short.
      halves: [...panel.querySelectorAll('[role="option"]')].filter((option) => {
        const list = panel.querySelector('[role="listbox"]').getBoundingClientRect();
        const row = option.getBoundingClientRect();
        return row.top < list.bottom - 0.5 && row.bottom > list.bottom + 0.5;
      }).length,
      field: document.getElementById(field).getBoundingClientRect().toJSON(),
      viewport: {width: innerWidth, height: innerHeight},
      background: style.backgroundColor,
      options: panel.querySelectorAll('[role="option"]').length,
      focus: document.activeElement.id,
    };
  }, id);
}

// The candidates of the open window's page, as shown.
function shownCandidates() {
  return page.evaluate(() => {
    const panel = [...document.querySelectorAll('[data-hangul-ime]')]
        .map((host) => host.shadowRoot.querySelector('.candidates'))
        .find((candidates) => !candidates.hidden);
    return [...panel.querySelectorAll('[role="option"] .value')]
        .map((value) => value.textContent);
  });
}

test('every kind of field composes through the library imported from the engine', async () => {
  for (const id of kFields) {
    await clear(id);
    await typeKeys(page, 'dl{Shift+t}ek go{Shift+t}djdy');
    await settled(id);
    assert.equal(await valueOf(id), '있다 했어요', id);
  }
  // The framework's model saw every edit, and its writes lost nothing.
  assert.equal(await page.evaluate(() => window.model), '있다 했어요');
  assert.ok(await page.evaluate(() => window.renders) > 5);
  // Every edit went through the editing path, seen before and after.
  const types = new Set(await page.evaluate(() => window.inputTypes));
  assert.deepEqual([...types].sort(),
                   ['beforeinput:insertText', 'input:insertText']);
  assert.deepEqual(page.errors, []);
});

test('a transport of the page\'s own carries the requests, layout included', async () => {
  await clear(kPorted);
  await typeKeys(page, 'mfskgw');
  await settled(kPorted);
  assert.equal(await valueOf(kPorted), '한글');
  assert.equal(await page.evaluate((id) => window.imes[id].state.connection,
                                   kPorted), 'open');
});

test('a badge next to the focused field shows its mode', async () => {
  const badge = (id) => page.evaluate((field) => {
    const shown = [...document.querySelectorAll('[data-hangul-ime]')]
        .map((host) => host.shadowRoot.querySelector('.badge'))
        .filter((element) => element.getClientRects().length > 0);
    const box = shown[0].getBoundingClientRect();
    return {
      count: shown.length, text: shown[0].textContent,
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
    assert.ok(now.badge.top >= now.field.top - 1 &&
              now.badge.bottom <= now.field.bottom, what);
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
const kViewports = [[1000, 700, ''], [375, 400, '-375px']];

test('the candidate window opens at the caret of each field, inside the window', async () => {
  for (const [width, height, suffix] of kViewports) {
    await page.setViewportSize({width, height});
    for (const id of kFields) {
      await clear(id);
      await typeKeys(page, 'gksrnr{F9}');
      await page.waitForFunction((field) => window.imes[field].state.candidates,
                                 id);
      const shape = await geometry(id);
      const what = `${id} at ${width} px: ${JSON.stringify(shape)}`;
      assert.equal(shape.focus, id, what);
      assert.ok(shape.options > 1, what);
      // The page's `* { all: unset }` does not reach it.
      assert.equal(shape.background, 'rgb(255, 255, 255)', what);
      // The whole window, its last row included, is in sight.
      for (const box of [shape.panel, shape.footer]) {
        assert.ok(box.left >= 0 && box.top >= 0 &&
                  box.right <= shape.viewport.width &&
                  box.bottom <= shape.viewport.height, what);
      }
      assert.ok(shape.footer.top >= shape.panel.top &&
                shape.footer.bottom <= shape.panel.bottom, what);
      assert.equal(shape.halves, 0, what);
      assert.ok(shape.panel.left < shape.field.right &&
                shape.panel.right > shape.field.left, what);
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
      await page.screenshot(
          {path: path.join(shots, `embedded-${id}${suffix}.png`)});
      await typeKeys(page, '{Digit1}');
      await settled(id);
      const text = await valueOf(id);
      assert.notEqual(text, '한국', id);
      assert.equal(text.length, 2, `${id}: ${text}`);
    }
  }
  await page.setViewportSize({width: 1000, height: 700});
});

test('keys typed after F9 before the window opens go to the window, then to the text', async () => {
  const open = () => page.evaluate(
      (field) => window.imes[field].state.candidates, kPorted);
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
  await page.waitForFunction((field) => window.imes[field].state.candidates,
                             kPorted);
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
    await page.evaluate(() => { window.holdReplies = true; });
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
  await page.evaluate(() => { window.holdReplies = true; });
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
  await page.evaluate(() => { window.holdReplies = true; });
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
  await page.evaluate(async ([field, keys]) => {
    window.imes[field].setLayout('39');
    window.imes[field].setToggleKeys(keys);
    await window.imes[field].dictionary.setLearning(true);
  }, [kPorted, toggleKeys]);
});

test('a key waiting for replies does not act on a field that took the focus meanwhile', async () => {
  await page.evaluate(() => {
    const input = document.getElementById('input');
    input.value = 'abc';
    input.setSelectionRange(3, 3);
  });
  await clear(kPorted);
  await page.evaluate(() => { window.holdReplies = true; });
  // Layout "39" on this field: 한.
  await typeKeys(page, 'mfs{ArrowLeft}{Shift+Home}');
  await page.focus('#input');
  const caret = () => page.evaluate(() => {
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
  await page.evaluate((field) => window.imes[field].dictionary.setLearning(false), id);
  await clear(id);
  await typeKeys(page, 'gksrnr{F9}');
  await page.waitForFunction((field) => window.imes[field].state.candidates, id);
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
    assert.deepEqual(await page.evaluate((field) => {
      const {hangul, candidates} = window.imes[field].state;
      return {hangul, candidates};
    }, id), {hangul: true, candidates: false}, keys);
  }
  await page.evaluate((field) => window.imes[field].dictionary.setLearning(true), id);
});

test('detach leaves the field to the browser and closes its instance', async () => {
  const hosts = () => page.evaluate(
      () => document.querySelectorAll('[data-hangul-ime]').length);
  const before = await hosts();
  await page.evaluate(() => window.imes.area.detach());
  assert.equal(await hosts(), before - 1);
  await clear('area');
  await typeKeys(page, 'rk');
  assert.equal(await valueOf('area'), 'rk');
  // Six fields attached, one detached.
  await waitFor(async () => (await status(server.url)).instances === 5, 5000,
                'the detached field\'s instance to go');
});
