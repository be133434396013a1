// Shared by the tests of the web host: starting `hangul-engine serve` on a
// free port, launching Debian's Chromium through playwright-core, and
// reading the server's status.
import {spawn} from 'node:child_process';
import {mkdtemp, mkdir, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');

// The program under test and the build folder that screenshots go to; CTest
// sets both, and by hand they default to the usual build.
export const engine =
  process.env.HANGUL_ENGINE || path.join(sourceDir, 'build', 'hangul-engine');
export const buildDir =
  process.env.HANGUL_BUILD_DIR || path.join(sourceDir, 'build');
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Starts the server on a free port. Resolves with {url, process, stop()}
// once it has printed its URL; `args` are further options, `program` the
// hangul-engine to run.
export async function startServer(args = [], program = engine) {
  const child = spawn(program, ['serve', '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (data) => {
    stderr += data;
  });
  // A server that dies on its own (a sanitizer's abort, say) is told at
  // once, with what it wrote: the tests that follow only see refused
  // connections.
  let stopping = false;
  child.on('exit', (code, signal) => {
    if (stopping || code === 0) return;
    process.stderr.write(
      `hangul-engine serve exited with ${code ?? signal}:\n${stderr}\n`,
    );
  });
  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.on('data', (data) => {
      stdout += data;
      const match = /(http:\/\/[^\s]+\/)/.exec(stdout);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) =>
      reject(
        new Error(`server exited with ${code} before listening: ${stderr}`),
      ),
    );
    // Unref'd: a pending timer would keep the suite's process alive for
    // its whole length after the last test.
    setTimeout(() => reject(new Error('server did not start')), 10000).unref();
  });
  return {
    url,
    process: child,
    get stderr() {
      return stderr;
    },
    // Stops the server; resolves with its exit code (0 after SIGTERM), or
    // the signal that ended it.
    stop() {
      if (child.exitCode !== null || child.signalCode !== null) {
        return Promise.resolve(child.exitCode ?? child.signalCode);
      }
      stopping = true;
      return new Promise((resolve) => {
        child.once('exit', (code, signal) => resolve(code ?? signal));
        child.kill('SIGTERM');
      });
    },
  };
}

export async function status(url) {
  const response = await fetch(new URL('status', url));
  return response.json();
}

// Polls `probe` until it returns a truthy value; fails after `ms`.
export async function waitFor(probe, ms = 10000, what = 'condition') {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Flags of every test browser: no sandbox for root, and none of the
// background connections that this machine's closed network refuses.
export const kChromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Launches Chromium on a fresh profile. Resolves with {context, profile,
// close()}.
// `options` go to the context, e.g. {ignoreHTTPSErrors: true}.
export async function launchBrowser(options = {}) {
  const {chromium} = await import('playwright-core');
  const profile = await mkdtemp(path.join(tmpdir(), 'hangul-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: {width: 1000, height: 700},
    args: ['--headless', '--disable-quic', ...kChromiumArgs],
    ...options,
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      await rm(profile, {recursive: true, force: true});
    },
  };
}

export async function screenshotDir() {
  const dir = path.join(buildDir, 'screenshots');
  await mkdir(dir, {recursive: true});
  return dir;
}

// The text of the demo page's text area as the person sees it: its value
// with the syllable in progress (drawn at the caret, and not in the value
// until finished) at the caret; and the caret, after that syllable.
export function shownText(page, selector = '#text') {
  return page.evaluate((selector) => {
    const area = document.querySelector(selector);
    const preedit = document.getElementById('status').dataset.preedit || '';
    return {
      text: preedit
        ? area.value.slice(0, area.selectionStart) +
          preedit +
          area.value.slice(area.selectionEnd)
        : area.value,
      caret: area.selectionStart + preedit.length,
    };
  }, selector);
}

// The engine's WebSocket URL for a server's page URL.
export const engineSocketUrl = (url) => url.replace(/^http/, 'ws') + 'engine';

// A keystroke request for the Latin keys `text`.
export const keystroke = (text) => JSON.stringify({app: 'ime', text, num: 0});

// A WebSocket to the engine of the server at `url` (`options` go to ws),
// with its replies in arrival order (`replies`, binary frames as
// "<binary>") and the promises `opened` and `closed` ({code, reason}).
export function connectEngine(url, options = {}) {
  const socket = new WebSocket(engineSocketUrl(url), options);
  socket.replies = [];
  socket.on('message', (data, binary) => {
    socket.replies.push(binary ? '<binary>' : data.toString());
  });
  socket.closed = new Promise((resolve) => {
    socket.on('close', (code, reason) => resolve({code, reason: `${reason}`}));
  });
  socket.opened = new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  return socket;
}

// Sends `message` on a socket of connectEngine(); resolves with the reply
// (the next one to arrive) as soon as it arrives, fails after 10 s.
export function ask(socket, message) {
  const count = socket.replies.length;
  const reply = new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error('no reply within 10 s')), 10000).unref();
    const wait = () => {
      if (socket.replies.length > count) resolve(socket.replies[count]);
      else socket.once('message', () => queueMicrotask(wait));
    };
    wait();
  });
  socket.send(message);
  return reply;
}

// Opens the demo page of the server at `url` in `context`: connected, its
// tables loaded, the text area focused; script errors collect in
// page.errors.
export async function openDemoPage(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector('#status-connection[data-state="open"]');
  await page.waitForSelector('#status-tables[data-state="loaded"]', {
    timeout: 30000,
  });
  await page.focus('#text');
  return page;
}
