#!/usr/bin/env node
// Load generator for `hangul-engine serve`, measured from outside as a
// crowd of browser tabs meets it: N idle connections, then M typing ones
// sending keystroke requests at a set aggregate rate (open loop: a typist
// does not wait for the reply before the next key), while new tabs open
// (page files, the WebSocket and its layout request, then the instance's
// own table load, polled as the library polls it). It prints throughput,
// request-to-reply latency, refusals, lost requests and the server's
// memory. Usage: node load_gen.mjs --help.
import {readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import {monitorEventLoopDelay, performance} from 'node:perf_hooks';
import {fileURLToPath} from 'node:url';

import {startServer} from '../tests/browser/harness.mjs';

// `ws` is the one the browser tests install (tests/browser, npm ci).
const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(
  path.join(here, '../tests/browser/package.json'),
)('ws');

const kUsage = `Usage: node load_gen.mjs (--url URL | --server PROGRAM) [options]

  --url URL          a running server's page URL (memory from its /status)
  --server PROGRAM   start PROGRAM serve --port 0 itself, with --max-connections
                     large enough for the run, and read its /proc memory
  --serve-args ARGS  further options for the started server ("--threads 1")
  --vs ARGS          then a second run, on a fresh server started with ARGS
                     instead, printed beside the first
  --idle N           idle connections opened first (default 2000)
  --typing M         typing connections (default 200)
  --rate R           keystroke requests per second, all typing connections
                     together (default 20000)
  --duration S       seconds of typing (default 10)
  --tabs T           tabs that open during the typing, evenly spaced
                     (default 20)
  --json             print one JSON object per run instead of the table
  --check            exit 1 unless every request was answered, with the
                     reply to that request, and nothing was refused
`;

function parseArgs(argv) {
  const options = {
    url: null,
    server: null,
    serveArgs: [],
    vs: null,
    idle: 2000,
    typing: 200,
    rate: 20000,
    duration: 10,
    tabs: 20,
    json: false,
    check: false,
  };
  const words = (text) => text.split(/\s+/).filter(Boolean);
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    const count = () => {
      const text = value();
      const number = Number(text);
      if (!/^\d+(\.\d+)?$/.test(text)) throw new Error(`bad ${arg} ${text}`);
      return number;
    };
    if (arg === '--help') {
      process.stdout.write(kUsage);
      process.exit(0);
    } else if (arg === '--url') options.url = value();
    else if (arg === '--server') options.server = value();
    else if (arg === '--serve-args') options.serveArgs = words(value());
    else if (arg === '--vs') options.vs = words(value());
    else if (arg === '--idle') options.idle = count();
    else if (arg === '--typing') options.typing = count();
    else if (arg === '--rate') options.rate = count();
    else if (arg === '--duration') options.duration = count();
    else if (arg === '--tabs') options.tabs = count();
    else if (arg === '--json') options.json = true;
    else if (arg === '--check') options.check = true;
    else throw new Error(`bad argument ${arg}`);
  }
  if (!options.url === !options.server) {
    throw new Error('name either --url or --server');
  }
  if (options.vs && !options.server) throw new Error('--vs needs --server');
  if (options.typing < 1) throw new Error('--typing must be at least 1');
  return options;
}

// ---- The server --------------------------------------------------------

// The server's resident and peak memory in bytes: from /proc when it is
// ours, else from its /status (peak unknown).
async function memory(url, pid) {
  if (pid) {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) =>
      Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)[1]) * 1024;
    return {rss: field('VmRSS'), peak: field('VmHWM')};
  }
  const response = await fetch(new URL('status', url));
  return {rss: (await response.json()).rss_bytes, peak: null};
}

// Resolves once no instance is loading its tables (the server's /status).
async function untilLoaded(url) {
  const deadline = performance.now() + kPatienceMs;
  for (;;) {
    const response = await fetch(new URL('status', url));
    if ((await response.json()).loading === 0) return;
    if (performance.now() > deadline) throw new Error('tables never loaded');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// ---- Connections -------------------------------------------------------

const kWord = 'dkssudgktpdy'; // 안녕하세요, typed a key at a time

// How long a tab waits for its tables, and the run for the idle
// instances' tables, before giving up: a loaded server is slow, not dead.
const kPatienceMs = 120000;

const keys = (text) => JSON.stringify({app: 'ime', text, num: 0});

// A reply answers the request whose text it starts by echoing.
function answers(reply, text) {
  return reply.startsWith(`["SUCCESS",[[${JSON.stringify(text)},`);
}

// Opens one engine connection. Resolves with the socket, or with null
// when the server refused it (handshake error or an immediate close).
function connect(stats, url, onMessage) {
  return new Promise((resolve) => {
    const socket = new WebSocket(url.replace(/^http/, 'ws') + 'engine', {
      perMessageDeflate: false,
    });
    let opened = false;
    socket.on('open', () => {
      opened = true;
      socket.send(JSON.stringify({app: 'ime', keyboard: '2'}));
      resolve(socket);
    });
    socket.on('message', (data) => onMessage?.(socket, data.toString()));
    socket.on('error', () => {});
    socket.on('unexpected-response', (request, response) => {
      ++stats.refused;
      stats.refusals[`http ${response.statusCode}`] =
        (stats.refusals[`http ${response.statusCode}`] ?? 0) + 1;
      socket.terminate();
    });
    socket.on('close', (code) => {
      if (!stats.closing) {
        ++stats.closedByServer;
        stats.refusals[`close ${code}`] =
          (stats.refusals[`close ${code}`] ?? 0) + 1;
        if (!opened || code === 1013) ++stats.refused;
      }
      if (!opened) resolve(null);
    });
  });
}

// Opens `count` connections, `parallel` handshakes at a time.
async function openMany(count, parallel, open) {
  const sockets = [];
  let next = 0;
  async function worker() {
    while (next < count) {
      ++next;
      const socket = await open();
      if (socket) sockets.push(socket);
    }
  }
  await Promise.all(Array.from({length: Math.min(parallel, count)}, worker));
  return sockets;
}

// A tab opening: its page files, then its engine connection, then the
// instance's tables, polled the way the library polls them, until "가" has
// Hanja candidates. Resolves with the milliseconds to each milestone.
async function openTab(stats, url, sockets) {
  const start = performance.now();
  for (const file of ['', 'ime.js']) {
    const response = await fetch(new URL(file, url)).catch(() => null);
    if (!response || response.status !== 200) {
      ++stats.refused;
      const why = response ? `http ${response.status}` : 'http error';
      stats.refusals[why] = (stats.refusals[why] ?? 0) + 1;
      return null;
    }
    await response.arrayBuffer();
  }
  const page = performance.now() - start;
  let waiting = null;
  const socket = await connect(stats, url, (s, reply) => {
    waiting?.(reply);
  });
  if (!socket) return null;
  sockets.push(socket);
  const connected = performance.now() - start;
  const probe = keys('가').replace('"num":0', '"num":1');
  for (;;) {
    const reply = await new Promise((resolve) => {
      waiting = resolve;
      socket.send(probe);
      setTimeout(() => resolve(null), kPatienceMs);
    });
    if (reply === null) return null;
    if (!reply.includes('null')) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {page, connected, tables: performance.now() - start};
}

// ---- Statistics --------------------------------------------------------

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function summary(values) {
  const sorted = Float64Array.from(values).sort();
  return {
    count: sorted.length,
    p50: quantile(sorted, 0.5),
    p99: quantile(sorted, 0.99),
    p999: quantile(sorted, 0.999),
    max: sorted.length ? sorted[sorted.length - 1] : NaN,
  };
}

// ---- One run -----------------------------------------------------------

async function run(options, serveArgs) {
  const stats = {
    sent: 0,
    answered: 0,
    mismatched: 0,
    refused: 0,
    closedByServer: 0,
    refusals: {},
    closing: false,
  };
  const server = options.server
    ? await startServer(
        [
          '--max-connections',
          String(options.idle + options.typing + options.tabs + 64),
          ...serveArgs,
        ],
        options.server,
      )
    : null;
  const url = server ? server.url : options.url;
  const pid = server?.process.pid;
  const all = [];
  try {
    const before = await memory(url, pid);
    const idle = await openMany(options.idle, 100, () => connect(stats, url));
    all.push(...idle);
    // Every idle instance has its tables before memory is measured.
    const loadStart = performance.now();
    await untilLoaded(url);
    const idleLoadMs = performance.now() - loadStart;
    const afterIdle = await memory(url, pid);

    const latencies = [];
    const tabLatencies = []; // requests sent while a tab was opening
    let tabsOpening = 0;
    let lastReplyAt = 0;
    const onReply = (socket, reply) => {
      const request = socket.pending.shift();
      if (!request) {
        ++stats.mismatched;
        return;
      }
      const ms = performance.now() - request.at;
      if (!answers(reply, request.text)) ++stats.mismatched;
      ++stats.answered;
      lastReplyAt = performance.now();
      latencies.push(ms);
      if (request.duringTab) tabLatencies.push(ms);
    };
    const typists = await openMany(options.typing, 50, async () => {
      const socket = await connect(stats, url, onReply);
      if (socket) {
        socket.pending = [];
        socket.typed = 0;
      }
      return socket;
    });
    all.push(...typists);
    if (typists.length === 0) throw new Error('no typing connection opened');
    await untilLoaded(url);

    const lag = monitorEventLoopDelay({resolution: 1});
    lag.enable();
    const tabs = [];
    const tabTimes = [];
    const start = performance.now();
    const end = start + options.duration * 1000;
    let turn = 0;
    await new Promise((resolve) => {
      let tabsStarted = 0;
      const tick = () => {
        const now = performance.now();
        const elapsed = Math.min(now, end) - start;
        const due = Math.floor((elapsed / 1000) * options.rate);
        while (stats.sent < due) {
          const socket = typists[turn++ % typists.length];
          if (socket.readyState !== WebSocket.OPEN) {
            ++stats.sent; // a request its closed connection never carried
            continue;
          }
          const text = kWord.slice(0, 1 + (socket.typed++ % kWord.length));
          socket.pending.push({
            text,
            at: performance.now(),
            duringTab: tabsOpening > 0,
          });
          socket.send(keys(text));
          ++stats.sent;
        }
        // Tab k opens at (k + 1/2) / T of the run.
        while (
          tabsStarted < options.tabs &&
          elapsed >=
            ((tabsStarted + 0.5) * options.duration * 1000) / options.tabs
        ) {
          ++tabsStarted;
          ++tabsOpening;
          tabs.push(
            openTab(stats, url, all).then((times) => {
              --tabsOpening;
              if (times) tabTimes.push(times);
            }),
          );
        }
        if (now >= end) resolve();
        else setTimeout(tick, 1);
      };
      tick();
    });
    const typingMs = performance.now() - start;
    lag.disable();
    // Replies still on their way get half a minute; what is then
    // missing was lost.
    const drainEnd = performance.now() + 30000;
    while (
      stats.answered + stats.mismatched < stats.sent &&
      performance.now() < drainEnd
    ) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await Promise.all(tabs);
    const final = await memory(url, pid);
    const openNow = all.filter((s) => s.readyState === WebSocket.OPEN).length;
    return {
      serveArgs: serveArgs.join(' '),
      idle: idle.length,
      typing: typists.length,
      targetRate: options.rate,
      seconds: typingMs / 1000,
      sent: stats.sent,
      answered: stats.answered,
      // Replies per second from the first request to the last reply, and
      // the rate the requests really left at (below the rate asked when
      // the generator itself falls behind).
      throughput: stats.answered / ((lastReplyAt - start) / 1000),
      sendRate: stats.sent / (typingMs / 1000),
      lost: stats.sent - stats.answered,
      mismatched: stats.mismatched,
      refused: stats.refused,
      refusals: stats.refusals,
      closedByServer: stats.closedByServer,
      open: openNow,
      latencyMs: summary(latencies),
      whileTabsOpenMs: summary(tabLatencies),
      idleLoadMs,
      tabsOpened: tabTimes.length,
      tabsAsked: options.tabs,
      tabTablesMs: summary(tabTimes.map((t) => t.tables)),
      generatorLagP99Ms: lag.percentile(99) / 1e6,
      memory: {
        before,
        afterIdle,
        final,
        perIdleConnection: idle.length
          ? (afterIdle.rss - before.rss) / idle.length
          : null,
      },
    };
  } finally {
    stats.closing = true;
    for (const socket of all) socket.terminate();
    if (server) {
      const code = await server.stop();
      if (code !== 0 && code !== 'SIGTERM') {
        process.stderr.write(
          `the server exited with ${code}: ` + `${server.stderr}\n`,
        );
      }
    }
  }
}

// ---- Output ------------------------------------------------------------

const mib = (bytes) => (bytes == null ? '-' : (bytes / 1048576).toFixed(1));
const ms = (value) => (Number.isNaN(value) ? '-' : value.toFixed(2));

function rows(result) {
  const l = result.latencyMs;
  const t = result.whileTabsOpenMs;
  const m = result.memory;
  return [
    ['server options', result.serveArgs || '(defaults)'],
    ['connections idle + typing', `${result.idle} + ${result.typing}`],
    ['requests sent / answered', `${result.sent} / ${result.answered}`],
    [
      'requests/s asked / sent / answered',
      `${result.targetRate} / ${result.sendRate.toFixed(0)} / ` +
        `${result.throughput.toFixed(0)}`,
    ],
    [
      'latency ms p50 / p99 / p99.9 / max',
      `${ms(l.p50)} / ${ms(l.p99)} / ${ms(l.p999)} / ${ms(l.max)}`,
    ],
    [
      '  while tabs open p50 / p99 / p99.9',
      `${ms(t.p50)} / ${ms(t.p99)} / ${ms(t.p999)} (${t.count} requests)`,
    ],
    [
      's until the idle instances had tables',
      (result.idleLoadMs / 1000).toFixed(1),
    ],
    [
      'tabs opened, ms to tables p50 / max',
      `${result.tabsOpened}/${result.tabsAsked}, ` +
        `${ms(result.tabTablesMs.p50)} / ${ms(result.tabTablesMs.max)}`,
    ],
    ['refused', `${result.refused} ${JSON.stringify(result.refusals)}`],
    ['lost / wrong replies', `${result.lost} / ${result.mismatched}`],
    [
      'server RSS MiB: start / idle / end / peak',
      `${mib(m.before.rss)} / ${mib(m.afterIdle.rss)} / ${mib(m.final.rss)}` +
        ` / ${mib(m.final.peak)}`,
    ],
    [
      'KiB per idle connection',
      m.perIdleConnection == null
        ? '-'
        : (m.perIdleConnection / 1024).toFixed(1),
    ],
    ['generator event-loop lag p99 ms', ms(result.generatorLagP99Ms)],
  ];
}

function print(results) {
  const table = results.map(rows);
  const width = Math.max(...table[0].map(([name]) => name.length));
  const columns = table[0].map((_, i) => table.map((r) => r[i][1]));
  const columnWidth = Math.max(...columns.flat().map((v) => v.length));
  table[0].forEach(([name], i) => {
    const cells = columns[i].map((v) => v.padEnd(columnWidth));
    process.stdout.write(`${name.padEnd(width)}  ${cells.join('  ')}\n`);
  });
}

const options = (() => {
  try {
    return parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`load_gen: ${error.message}\n\n${kUsage}`);
    process.exit(2);
  }
})();
const results = [await run(options, options.serveArgs)];
if (options.vs) results.push(await run(options, options.vs));
if (options.json) {
  for (const result of results) console.log(JSON.stringify(result));
} else {
  print(results);
}
if (options.check) {
  for (const r of results) {
    if (
      r.lost ||
      r.mismatched ||
      r.refused ||
      r.answered !== r.sent ||
      r.tabsOpened !== r.tabsAsked ||
      r.typing !== options.typing ||
      r.idle !== options.idle
    ) {
      process.stderr.write(`load_gen: check failed: ${JSON.stringify(r)}\n`);
      process.exit(1);
    }
  }
}
process.exit(0);
