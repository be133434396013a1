// The browser's own share of the extension's path: a keydown's time from
// its timeStamp to an echo of it back in the content script, over the
// same hops as the input method's requests (content script, service
// worker, native host, and back) with `cat` as the native host and no
// engine or library at all. What the extension's key-to-model time cannot
// go below on this machine. editor_latency.mjs runs it beside the
// extension; alone:
//
//   node benchmarks/extension_floor.mjs [--keys N]   (npm ci in tests/browser)
import {mkdir, mkdtemp, rm, writeFile} from 'node:fs/promises';
import http from 'node:http';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {kChromiumArgs, launchBrowser} from '../tests/browser/harness.mjs';

const kHostName = 'latency_floor.echo';

const kManifest = {
  manifest_version: 3,
  name: 'latency floor',
  version: '1',
  permissions: ['nativeMessaging'],
  background: {service_worker: 'worker.js'},
  content_scripts: [
    {matches: ['<all_urls>'], js: ['content.js'], run_at: 'document_start'},
  ],
};

const kWorker = `
let native = null;
chrome.runtime.onConnect.addListener((port) => {
  native ??= chrome.runtime.connectNative(${JSON.stringify(kHostName)});
  native.onMessage.addListener((message) => port.postMessage(message));
  port.onMessage.addListener((message) => native.postMessage(message));
});
`;

// The request carries the key's timeStamp; its echo's arrival is timed
// against it, as the input method's replies are.
const kContent = `
const port = chrome.runtime.connect();
const times = [];
port.onMessage.addListener((message) => {
  times.push(performance.now() - message.t);
  document.documentElement.dataset.floor = JSON.stringify(times);
});
addEventListener('keydown', (event) => {
  port.postMessage({t: event.timeStamp, app: 'ime', text: 'rkr', num: 0});
}, true);
`;

// Presses `keys` keys in a textarea, `pause()` between them, and resolves
// with each key's time to its echo, in milliseconds.
export async function measureExtensionFloor({keys, pause}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'hangul-floor-'));
  const extension = path.join(dir, 'extension');
  await mkdir(extension);
  await writeFile(
    path.join(extension, 'manifest.json'),
    JSON.stringify(kManifest),
  );
  await writeFile(path.join(extension, 'worker.js'), kWorker);
  await writeFile(path.join(extension, 'content.js'), kContent);
  // The browser passes the extension's origin as an argument, which cat
  // would open as a file.
  const host = path.join(dir, 'echo');
  await writeFile(host, '#!/bin/sh\nexec cat\n', {mode: 0o755});
  const server = http
    .createServer((request, response) => {
      response.setHeader('content-type', 'text/html');
      response.end('<!doctype html><textarea></textarea>');
    })
    .listen(0, '127.0.0.1');
  await new Promise((resolve) => server.on('listening', resolve));
  const browser = await launchBrowser({
    args: [
      '--headless=new',
      ...kChromiumArgs,
      `--disable-extensions-except=${extension}`,
      `--load-extension=${extension}`,
    ],
  });
  const {context, profile} = browser;
  try {
    const worker =
      context.serviceWorkers()[0] ||
      (await context.waitForEvent('serviceworker', {timeout: 15000}));
    // Read when the worker first connects, after the first key.
    await mkdir(path.join(profile, 'NativeMessagingHosts'), {recursive: true});
    await writeFile(
      path.join(profile, 'NativeMessagingHosts', `${kHostName}.json`),
      JSON.stringify({
        name: kHostName,
        description: 'echo',
        path: host,
        type: 'stdio',
        allowed_origins: [`chrome-extension://${new URL(worker.url()).host}/`],
      }),
    );
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.click('textarea');
    // The first key starts the host.
    for (let k = 0; k <= keys; k++) {
      await page.keyboard.press(k % 2 ? 'KeyK' : 'KeyR');
      await pause();
    }
    const times = await page.evaluate(() =>
      JSON.parse(document.documentElement.dataset.floor || '[]'),
    );
    if (times.length !== keys + 1) {
      throw new Error(`${times.length} echoes for ${keys + 1} keys`);
    }
    return times.slice(1);
  } finally {
    await browser.close();
    server.close();
    await rm(dir, {recursive: true, force: true});
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const keysArg = process.argv.indexOf('--keys');
  const keys = keysArg > 0 ? Number(process.argv[keysArg + 1]) : 400;
  const pause = () =>
    new Promise((resolve) => setTimeout(resolve, 40 + Math.random() * 50));
  const times = (await measureExtensionFloor({keys, pause})).sort(
    (a, b) => a - b,
  );
  const at = (q) =>
    times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(2);
  console.log(
    `keydown to echo through the extension's hops, ${times.length} keys:` +
      ` p50 ${at(0.5)} ms, p90 ${at(0.9)} ms, p99 ${at(0.99)} ms`,
  );
}
