// Fair turns on the web host, measured as a user meets them: while some
// connections flood `hangul-engine serve` with long keystroke texts back to
// back, how long another tab waits for a keystroke's reply and for a page
// load (index.html, app.js and style.css over a fresh connection, one after
// the other). Each run starts its own server; the quiet run without
// flooders comes first, in the same invocation, for the ratio.
//
// The flooders run on a thread of their own, as other tabs run in other
// processes: the tab measured is not kept waiting by this script's own
// handling of the flood's replies. `--one-thread` runs them beside it.
//
//   node benchmarks/fair_turns_bench.mjs [--flooders 32] [--text 65536]
//       [--seconds 10] [--one-thread] [--hangul] [-- SERVER OPTIONS...]
//
// Needs the ws package of tests/browser (npm ci there) and a build in
// build/ (or HANGUL_ENGINE).
import http from 'node:http';
import {createRequire} from 'node:module';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {
  isMainThread,
  parentPort,
  Worker,
  workerData,
} from 'node:worker_threads';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/browser/package.json'));
const WebSocket = require('ws');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return (at > 0 && at < process.argv.indexOf('--')) ||
    (at > 0 && process.argv.indexOf('--') < 0)
    ? Number(process.argv[at + 1])
    : fallback;
}
const flooders = option('--flooders', 32);
const oneThread = process.argv.includes('--one-thread');
const hangulFlood = isMainThread
  ? process.argv.includes('--hangul')
  : workerData.hangul;
const textBytes = option('--text', 64 << 10);
const seconds = option('--seconds', 10);
const dashes = process.argv.indexOf('--');
const serverArgs = dashes < 0 ? [] : process.argv.slice(dashes + 1);

const keys = (text) => JSON.stringify({app: 'ime', text, num: 0});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function percentile(samples, p) {
  if (samples.length === 0) return NaN;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[
    Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)
  ];
}

function openSocket(url) {
  const socket = new WebSocket(url.replace(/^http/, 'ws') + 'engine', {
    maxPayload: 0,
  });
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

// A connection that keeps `depth` long texts in flight, reconnecting if the
// server closes it (as it does for a text over its limit).
async function flood(url, running, counts, textBytes) {
  // Digits, which the engine passes through, or with --hangul letters that
  // compose syllables (a longer reply, a character per syllable).
  const filler = hangulFlood ? 'dkssudgktpdy' : '1';
  const length = textBytes - keys('').length;
  const text = keys(
    filler.repeat(Math.ceil(length / filler.length)).slice(0, length),
  );
  const depth = 4;
  while (running.value) {
    let socket;
    try {
      socket = await openSocket(url);
    } catch {
      counts.refused++;
      await sleep(50);
      continue;
    }
    await new Promise((resolve) => {
      socket.on('message', () => {
        counts.replies++;
        if (running.value) socket.send(text);
      });
      socket.on('close', (code) => {
        if (code === 1009) counts.tooBig++;
        resolve();
      });
      socket.on('error', () => {});
      for (let i = 0; i < depth; i++) socket.send(text);
      const timer = setInterval(() => {
        if (!running.value) {
          clearInterval(timer);
          socket.terminate();
        }
      }, 100);
    });
  }
}

function get(url, agent) {
  return new Promise((resolve, reject) => {
    http
      .get(url, {agent}, (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      })
      .on('error', reject);
  });
}

// Starts `count` flooders; resolves with a function that stops them and
// resolves with their counts.
function startFlood(url, count) {
  if (oneThread) {
    const running = {value: true};
    const counts = {replies: 0, tooBig: 0, refused: 0};
    const floods = Array.from({length: count}, () =>
      flood(url, running, counts, textBytes),
    );
    return async () => {
      running.value = false;
      await Promise.all(floods);
      return counts;
    };
  }
  const worker = new Worker(fileURLToPath(import.meta.url), {
    workerData: {url, count, textBytes, hangul: hangulFlood},
  });
  return () =>
    new Promise((resolve) => {
      worker.once('message', (counts) => {
        worker.terminate();
        resolve(counts);
      });
      worker.postMessage('stop');
    });
}

async function measure(label, floodCount) {
  const {startServer} = await import('../tests/browser/harness.mjs');
  const server = await startServer(serverArgs);
  const stopFlood = startFlood(server.url, floodCount);
  await sleep(floodCount > 0 ? 1000 : 0); // let the flood build up

  const victim = await openSocket(server.url);
  const keystrokes = [];
  const pages = [];
  let failures = 0;
  const end = Date.now() + seconds * 1000;
  const typing = (async () => {
    while (Date.now() < end) {
      const start = process.hrtime.bigint();
      await new Promise((resolve) => {
        victim.once('message', resolve);
        victim.send(keys('dkssud'));
      });
      keystrokes.push(Number(process.hrtime.bigint() - start) / 1e6);
      await sleep(50);
    }
  })();
  const loading = (async () => {
    while (Date.now() < end) {
      const agent = new http.Agent({keepAlive: true, maxSockets: 1});
      const start = process.hrtime.bigint();
      try {
        for (const file of ['', 'app.js', 'style.css']) {
          if ((await get(server.url + file, agent)) !== 200) failures++;
        }
        pages.push(Number(process.hrtime.bigint() - start) / 1e6);
      } catch {
        failures++;
      }
      agent.destroy();
      await sleep(200);
    }
  })();
  await Promise.all([typing, loading]);
  const counts = await stopFlood();
  victim.terminate();
  await server.stop();
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(
    `${label}: keystroke p50 ${ms(percentile(keystrokes, 50))}, ` +
      `p99 ${ms(percentile(keystrokes, 99))}, max ${ms(
        Math.max(...keystrokes),
      )} (${keystrokes.length}); ` +
      `page load p50 ${ms(percentile(pages, 50))}, p99 ${ms(
        percentile(pages, 99),
      )} (${pages.length}); ` +
      `flood replies ${counts.replies}, closed for size ${
        counts.tooBig
      }, failures ${failures}`,
  );
  return {keystroke: percentile(keystrokes, 99), page: percentile(pages, 99)};
}

if (isMainThread) {
  const quiet = await measure('quiet', 0);
  const loaded = await measure(
    `${flooders} connections sending ${textBytes}-byte texts`,
    flooders,
  );
  console.log(
    `p99 ratio loaded/quiet: keystroke ${(
      loaded.keystroke / quiet.keystroke
    ).toFixed(1)}, page load ${(loaded.page / quiet.page).toFixed(1)}`,
  );
} else {
  // The flooders' thread: floods until told to stop, then reports.
  const running = {value: true};
  const counts = {replies: 0, tooBig: 0, refused: 0};
  const {url, count, textBytes} = workerData;
  const floods = Array.from({length: count}, () =>
    flood(url, running, counts, textBytes),
  );
  parentPort.once('message', async () => {
    running.value = false;
    await Promise.all(floods);
    parentPort.postMessage(counts);
  });
}
