// Key-to-text latency in real editors: from a keydown (its timeStamp) to
// the editor's own model holding the new text, through `attach` over the
// local server and through the extension with its native host, on the
// pages of the editor matrix (textarea, CodeMirror, ProseMirror). Keys are
// typed one at a time, as a person types, "rk" repeated: every k after the
// first finishes a 가 and the model grows by one character. Each key's time is split into the engine's (request to
// reply, server and WebSocket) and the rest: the browser's delivery of
// the key, the library, and the editor taking the insertion; through the
// extension, whose requests go from its content script through its worker
// to the host, only the whole is seen. Through `attach`, the library's own
// share too: keydown to request, and reply to model less the editor's code.
// Beside it, the bare WebSocket round trip of the same request sent back
// to back; beside the extension, its floor: the same keys echoed over its
// hops by `cat` (extension_floor.mjs).
// Figures in milliseconds.
//
// With `--prefill N`, each editor is typed in twice, side by side: empty,
// then holding N characters of Korean lines before the caret, for the
// per-key cost's growth with the field's length.
//
//   node benchmarks/editor_latency.mjs [--keys N] [--prefill N]
//       [--editors textarea,codemirror] [--paths attach,extension]
//   (needs npm ci in tests/browser)
import {
  openEditorPage,
  startEditorSite,
  withController,
} from '../tests/browser/editor_site.mjs';
import {
  forgetSiteStates,
  launchWithExtension,
} from '../tests/browser/extension_harness.mjs';
import {launchBrowser} from '../tests/browser/harness.mjs';
import {measureExtensionFloor} from './extension_floor.mjs';

const keysArg = process.argv.indexOf('--keys');
const kSyllables = keysArg > 0 ? Number(process.argv[keysArg + 1]) : 200;
// Milliseconds between keys: quicker than the fastest typists, yet with
// the time between keys that a person always leaves.
const kMinGap = 40;
const kMaxGap = 90;
const prefillArg = process.argv.indexOf('--prefill');
const kPrefill = prefillArg > 0 ? Number(process.argv[prefillArg + 1]) : 0;
const editorsArg = process.argv.indexOf('--editors');
const kEditors = (
  editorsArg > 0
    ? process.argv[editorsArg + 1]
    : 'textarea,contenteditable,codemirror,prosemirror'
).split(',');
const pathsArg = process.argv.indexOf('--paths');
const kPaths = (
  pathsArg > 0 ? process.argv[pathsArg + 1] : 'attach,extension'
).split(',');

// `length` characters of Korean text in lines of about fifty.
function koreanText(length) {
  const line = '가나다라 마바사아 자차카타 파하 한국어 입력기 '.repeat(2);
  let text = '';
  while (text.length < length) text += `${line}\n`;
  return text.slice(0, length);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  return {p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99)};
}

// In the page, before its scripts (the library stops the keys it takes):
// for each k, the time from its keydown (timeStamp) to the model's text
// first growing, in three parts: to the library's request (the browser's
// delivery of the key and the library), the engine's (request to reply,
// seen on the WebSocket), and from the reply to the model (the library and
// the editor). The model is read at once after each input event, when the
// editor has taken the change (an editor takes it from its mutation
// observer, whose callback runs before a task queued after the event), and
// polled on a message channel from then, or from the reply, for an editor
// that takes it later. Those polls, like every task of the page, wait for
// the frame that an insertion left to draw, so they alone would add up to
// a frame; polling from the key on would take a core from the browser and
// the engine.
function install() {
  window.latencies = [];
  let pending = null;
  let handled = 0;
  let sent = 0;
  let engine = 0;
  const channel = new MessageChannel();
  let length = 0;
  // The editor's own length where it keeps one: reading its whole text
  // would make the measurement grow with the field.
  const lengthOf = () =>
    window.editor.length ? window.editor.length() : window.editor.text().length;
  // Milliseconds from the reply on in the editor's own code: the insertion
  // (beforeinput and execCommand, with the editor's handlers of both) and
  // its reading of the change from the DOM (mutation observers). The rest
  // from the reply to the model is the library's, with the browser's
  // handing over of the reply.
  let editorTime = 0;
  const timed = (call) => {
    const start = performance.now();
    try {
      return call();
    } finally {
      editorTime += performance.now() - start;
    }
  };
  const execCommand = Document.prototype.execCommand;
  Document.prototype.execCommand = function (...args) {
    return timed(() => execCommand.apply(this, args));
  };
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    if (event.type !== 'beforeinput') return dispatchEvent.call(this, event);
    return timed(() => dispatchEvent.call(this, event));
  };
  const Observer = window.MutationObserver;
  window.MutationObserver = class extends Observer {
    constructor(callback) {
      super((records, observer) => timed(() => callback(records, observer)));
    }
  };
  // Whether the model has grown since the key: then its time is kept.
  const check = () => {
    if (!pending || lengthOf() <= length) return false;
    const now = performance.now();
    const afterReply = now - sent - engine;
    window.latencies.push({
      total: now - pending,
      delivery: handled - pending,
      toRequest: sent - pending,
      engine,
      library: sent - handled + afterReply - editorTime,
    });
    pending = null;
    return true;
  };
  // The reply is timed as it arrives, before the library's own handler:
  // the listener is the socket's first, added as it is made.
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => {
        if (!pending || !sent) return;
        engine = performance.now() - sent;
        editorTime = 0;
        channel.port2.postMessage(0);
      });
    }
  };
  const send = Native.prototype.send;
  Native.prototype.send = function (data) {
    if (pending) sent = performance.now();
    return send.call(this, data);
  };
  channel.port1.onmessage = () => {
    if (pending && !check()) channel.port2.postMessage(0);
  };
  addEventListener(
    'input',
    () =>
      queueMicrotask(() => {
        if (pending && !check()) channel.port2.postMessage(0);
      }),
    true,
  );
  addEventListener(
    'keydown',
    (event) => {
      if (event.isTrusted && event.key === 'k' && window.editor) {
        length = lengthOf();
        pending = event.timeStamp;
        handled = performance.now();
        sent = 0;
        engine = 0;
        editorTime = 0;
      }
    },
    true,
  );
}

// In the page: the round trip of the keystroke requests "rkr" then "rk"
// over a WebSocket of its own, as the library sends them.
async function roundTrips({engineUrl, count}) {
  const socket = new WebSocket(`${engineUrl.replace('http', 'ws')}engine`);
  await new Promise((resolve) => {
    socket.onopen = resolve;
  });
  const times = [];
  for (let k = 0; k < count; k++) {
    const start = performance.now();
    socket.send(JSON.stringify({app: 'ime', text: 'rkr', num: 0}));
    await new Promise((resolve) => {
      socket.onmessage = resolve;
    });
    times.push(performance.now() - start);
  }
  socket.close();
  return times;
}

// The time between two keys of a person typing fast: keys pressed with no
// time between them, right after the text of the key before changed the
// page, would wait for the frame that shows that change first.
function pause() {
  const ms = kMinGap + Math.random() * (kMaxGap - kMinGap);
  return new Promise((resolve) => setTimeout(resolve, ms));
}

const site = await startEditorSite();
const rows = [];
const ms = (value) => (value === undefined ? '' : value.toFixed(2));
for (const mode of kPaths) {
  const browser =
    mode === 'extension' ? await launchWithExtension() : await launchBrowser();
  if (mode === 'extension') await forgetSiteStates(browser);
  await browser.context.addInitScript(install);
  try {
    for (const [name, prefill] of kEditors.flatMap((editor) =>
      (kPrefill ? [0, kPrefill] : [0]).map((n) => [editor, n]),
    )) {
      const page = await openEditorPage(browser, site, name, mode);
      await withController(page, '(ime) => ime.finish()');
      await page.evaluate((text) => {
        window.editor.reset(text);
        window.latencies = [];
      }, koreanText(prefill));
      for (let k = 0; k < kSyllables; k++) {
        for (const code of ['KeyR', 'KeyK']) {
          await page.keyboard.press(code);
          await pause();
        }
        await withController(page, '(ime) => ime.idle()');
      }
      const samples = (await page.evaluate(() => window.latencies)).slice(1);
      const key = summary(samples.map((sample) => sample.total));
      const delivery = summary(samples.map((sample) => sample.delivery));
      const row = {
        path: mode,
        editor: name,
        field: prefill,
        keys: samples.length,
        'key→model p50': ms(key.p50),
        'key→model p99': ms(key.p99),
        'delivery p50': ms(delivery.p50),
      };
      if (mode === 'attach') {
        const toRequest = summary(samples.map((sample) => sample.toRequest));
        const engine = summary(samples.map((sample) => sample.engine));
        const afterReply = summary(
          samples.map(
            (sample) => sample.total - sample.toRequest - sample.engine,
          ),
        );
        const trip = summary(
          await page.evaluate(roundTrips, {
            engineUrl: site.server.url,
            count: kSyllables,
          }),
        );
        const library = summary(samples.map((sample) => sample.library));
        Object.assign(row, {
          'library p50': ms(library.p50),
          'library p99': ms(library.p99),
          'to request p50': ms(toRequest.p50),
          'engine p50': ms(engine.p50),
          'engine p99': ms(engine.p99),
          'reply→model p50': ms(afterReply.p50),
          'reply→model p99': ms(afterReply.p99),
          'bare round trip p50': ms(trip.p50),
        });
      }
      rows.push(row);
      await page.close();
    }
  } finally {
    await browser.close();
  }
}
await site.close();
if (kPaths.includes('extension')) {
  // The same keys to an echo over the extension's hops, no engine or
  // library: the part of the extension's time that is the browser's.
  const floor = summary(
    await measureExtensionFloor({keys: 2 * kSyllables, pause}),
  );
  rows.push({
    path: 'extension',
    editor: 'floor (cat)',
    field: 0,
    keys: 2 * kSyllables,
    'key→model p50': ms(floor.p50),
    'key→model p99': ms(floor.p99),
  });
}
console.table(rows);
