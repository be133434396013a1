// The editors of the editor matrix, each on a small page of its own origin
// that embeds the library from `hangul-engine serve --allow-origin`, as
// web/README.md shows. The editors come from npm (package.json pins them);
// each page's module in editors/ is bundled with esbuild when first asked
// for (the library itself is not: the page imports it from the engine's
// server), and Monaco is served as its own AMD build.
//
// Every page exposes window.editor = {target, text(), reset()}: the element
// the library attaches to, the text of the editor's own model (lines
// joined by line feeds) and a reset to an empty, focused editor with no
// history; and window.ime, the controller.
import http from 'node:http';
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {inContentScript} from './extension_harness.mjs';
import {startServer, waitFor} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const monacoDir = path.join(here, 'node_modules/monaco-editor/min/vs');

// Editor name -> [module in editors/, what it is].
export const kEditors = {
  textarea: ['plain.js', 'a textarea'],
  input: ['plain.js', 'an input'],
  contenteditable: ['plain.js', 'a contenteditable div'],
  react: ['react.js', 'a React-controlled input'],
  chat: ['chat.js', 'a chat input that sends on Enter'],
  codemirror: ['codemirror.js', 'CodeMirror 6, basic setup'],
  prosemirror: ['prosemirror.js', 'ProseMirror, example setup'],
  quill: ['quill.js', 'Quill 2'],
  lexical: ['lexical.js', 'Lexical, rich text and history'],
  slate: ['slate.js', 'Slate with slate-react and slate-history'],
  monaco: ['monaco.js', 'Monaco, default mode (EditContext)'],
  'monaco-textarea': ['monaco.js', 'Monaco, textarea mode'],
};

// Editors of one line: Enter does not break the line.
export const kSingleLine = new Set(['input', 'react']);

// The page of editor `name`; with `library`, the page attaches the
// library to it (window.ime), else it is left to a browser extension.
function pageHtml(name, engineUrl, library) {
  const [module] = kEditors[name];
  const monaco =
    module === 'monaco.js'
      ? '<link rel="stylesheet" href="/monaco/vs/editor/editor.main.css">' +
        '<script src="/monaco/vs/loader.js"></script>'
      : '';
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${name}</title>${monaco}
<style>body { margin: 16px; font: 16px/1.4 sans-serif; }
#editor { width: 600px; min-height: 6em; }</style></head>
<body><div id="editor"></div>
<script type="module">
  // The library first: its key listener then precedes the editor's.
  const library = ${library ? `await import('${engineUrl}ime.js')` : 'null'};
  const {setup} = await import('/editors/${module}');
  const editor = await setup(document.getElementById('editor'), '${name}');
  window.editor = editor;
  if (library) window.ime = library.attach(editor.target, {dictionary: null});
  editor.reset();
</script></body></html>`;
}

const bundles = new Map();

async function bundle(file) {
  if (!bundles.has(file)) {
    const {build} = await import('esbuild');
    bundles.set(
      file,
      build({
        entryPoints: [path.join(here, 'editors', file)],
        bundle: true,
        format: 'esm',
        write: false,
        logLevel: 'silent',
        define: {'process.env.NODE_ENV': '"production"'},
      }).then((result) => result.outputFiles[0].text),
    );
  }
  return bundles.get(file);
}

const kTypes = {
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.ttf': 'font/ttf',
  '.html': 'text/html',
};

// Starts the engine's server and the editors' site. Resolves with
// {server, site, url(name, {bare}), close()}: a `bare` page is not
// attached by the page itself.
export async function startEditorSite() {
  const site = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://site');
    try {
      let body;
      let type = 'text/html';
      const name = url.pathname.slice(1).replace(/\.html$/, '');
      if (name in kEditors) {
        body = pageHtml(name, server.url, !url.searchParams.has('bare'));
      } else if (url.pathname.startsWith('/editors/')) {
        body = await bundle(path.basename(url.pathname));
        type = kTypes['.js'];
      } else if (url.pathname.startsWith('/monaco/vs/')) {
        const file = path.join(
          monacoDir,
          url.pathname.slice('/monaco/vs/'.length),
        );
        if (!file.startsWith(monacoDir)) throw new Error('outside');
        body = await readFile(file);
        type = kTypes[path.extname(file)] || 'application/octet-stream';
      } else {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {'content-type': type}).end(body);
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${site.address().port}`;
  const server = await startServer(['--allow-origin', origin]);
  return {
    server,
    url: (name, {bare = false} = {}) =>
      `${origin}/${name}.html${bare ? '?bare' : ''}`,
    async close() {
      site.close();
      return server.stop();
    },
  };
}

// Runs `body` (a function's source, given the controller `ime`) where the
// controller of `page` lives: the page itself, or the extension's
// content script.
export function withController(page, body) {
  const expression = `(async (ime) => (${body})(ime))`;
  if (page.mode === 'extension') {
    return inContentScript(
      page,
      `${expression}(globalThis.hangulPageInputMethod?.controller)`,
    );
  }
  return page.evaluate(`${expression}(window.ime)`);
}

const ready = (page) =>
  withController(
    page,
    `(ime) => ime?.state.connection === 'open' && ime.state.tables === 'loaded'`,
  );

// A new page of editor `name` of `site` (startEditorSite) in `browser`,
// its controller connected: attached by the page (`mode` 'attach'), or
// by the extension of a browser of launchWithExtension ('extension'),
// where the person focuses the editor and switches to Hangul, unless the
// site already is. Script errors collect in page.errors.
export async function openEditorPage(browser, site, name, mode = 'attach') {
  const page = await browser.context.newPage();
  page.mode = mode;
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(site.url(name, {bare: mode === 'extension'}));
  // (window.editor is the element of id "editor" until the page sets it.)
  await page.waitForFunction(() => typeof window.editor?.reset === 'function');
  if (mode === 'extension') {
    await page.evaluate(() => window.editor.target.focus());
    await waitFor(
      () => withController(page, '(ime) => Boolean(ime)'),
      10000,
      'the extension to attach',
    );
    if (!(await withController(page, '(ime) => ime.state.hangul'))) {
      await typeKeys(page, '{Shift+Space}');
    }
    // The engine's instance is made for the first key typed in Hangul.
    await typeKeys(page, 'rk');
    await waitFor(() => ready(page), 30000, 'the engine through the host');
  } else {
    await waitFor(() => ready(page), 30000, 'the engine');
  }
  return page;
}
