// A page of a second origin that embeds the library, as web/README.md
// shows: it comes from a server of its own (another port), imports /ime.js
// from `hangul-engine serve --allow-origin`, and attaches to an input in a
// form, a textarea, a contenteditable div, a framework-like field that
// writes its value back on every input event, a textarea at the bottom of
// the window, and an input whose engine is reached through a message-port
// transport of the page's own, whose replies can be held back. Its CSS
// tries to restyle everything.
import assert from 'node:assert/strict';
import http from 'node:http';

import {launchBrowser, startServer} from './harness.mjs';

export const kFields = ['input', 'area', 'editable', 'framework', 'bottom'];
// A field whose engine is reached through a message port, as a browser
// extension reaches its native host: the transport is the page's own.
export const kPorted = 'ported';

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

// The page in Chromium, every field's tables loaded, and its two servers.
export class EmbeddingSite {
  static async open() {
    const site = new EmbeddingSite();
    await site.start();
    return site;
  }

  async start() {
    let html = '';
    this.site = http.createServer((request, response) => {
      response.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
      response.end(html);
    });
    await new Promise((resolve) => this.site.listen(0, '127.0.0.1', resolve));
    const siteUrl = `http://127.0.0.1:${this.site.address().port}/`;
    this.server = await startServer([
      '--allow-origin',
      new URL(siteUrl).origin,
    ]);
    html = pageHtml(this.server.url);
    this.browser = await launchBrowser();
    const page = await this.browser.context.newPage();
    this.page = page;
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(error.message));
    await page.bringToFront();
    await page.goto(siteUrl);
    await page.waitForFunction(() => window.ready === true);
    await page.waitForFunction(
      () =>
        Object.values(window.imes).every(
          (ime) => ime.state.tables === 'loaded',
        ),
      null,
      {timeout: 30000},
    );
  }

  async close() {
    await this.browser?.close();
    await new Promise((resolve) => this.site?.close(resolve));
    const code = await this.server?.stop();
    assert.equal(
      code,
      0,
      `the server exited with ${code}: ${this.server?.stderr}`,
    );
  }

  async settled(id) {
    await this.page.evaluate((field) => window.imes[field].idle(), id);
  }

  // The field's text as the person sees it: the syllable in progress is
  // drawn at the caret (at the end in the contenteditable div) and is not
  // in the field until finished.
  async valueOf(id) {
    return this.page.evaluate((field) => {
      const element = document.getElementById(field);
      const preedit = window.imes[field].state.preedit;
      if (element.isContentEditable) return element.innerText + preedit;
      const {value, selectionStart, selectionEnd} = element;
      return preedit
        ? value.slice(0, selectionStart) + preedit + value.slice(selectionEnd)
        : value;
    }, id);
  }

  // Empties the field, the syllable in progress dropped first (it is not
  // in the field: it would go in with the next key).
  async clear(id) {
    await this.page.evaluate((field) => {
      window.imes[field].finish();
      const element = document.getElementById(field);
      if (element.isContentEditable) element.textContent = '';
      else element.value = '';
      element.focus();
    }, id);
  }

  // The candidates of the open window's page, as shown.
  shownCandidates() {
    return this.page.evaluate(() => {
      const panel = [...document.querySelectorAll('[data-hangul-ime]')]
        .map((host) => host.shadowRoot.querySelector('.candidates'))
        .find((candidates) => !candidates.hidden);
      return [...panel.querySelectorAll('[role="option"] .value')].map(
        (value) => value.textContent,
      );
    });
  }
}
