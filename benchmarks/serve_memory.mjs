// `hangul-engine serve` with many tabs: the server's resident memory with
// 1, 50 and 1,000 WebSocket connections, each with its tables loaded and a
// Hanja request answered from them, and the time a further connection
// waits for its tables while the others stay connected.
//
//   node benchmarks/serve_memory.mjs [COUNT...]     (default: 1 50 1000)
//
// Needs the npm packages of tests/browser (npm ci there) and the build in
// build/ (or HANGUL_ENGINE).
import {performance} from 'node:perf_hooks';

import {
  ask,
  connectEngine as connect,
  startServer,
  status,
  waitFor,
} from '../tests/browser/harness.mjs';

const HANJA_REQUEST = JSON.stringify({app: 'ime', text: '한국', num: 1});

// Milliseconds from opening a connection to its first Hanja reply with a
// candidate, asking again after every reply without one.
async function timeToTables(url) {
  const start = performance.now();
  const socket = connect(url);
  await socket.opened;
  for (;;) {
    if ((await ask(socket, HANJA_REQUEST)).includes('"한국",["')) break;
  }
  const elapsed = performance.now() - start;
  socket.terminate();
  return elapsed;
}

const mib = (bytes) => (bytes / (1 << 20)).toFixed(1);
const counts =
  process.argv.length > 2 ? process.argv.slice(2).map(Number) : [1, 50, 1000];
const rows = [];
for (const count of counts) {
  // Room for the further tabs too: a closed one may still count for a
  // moment after the client has let it go.
  const server = await startServer(['--max-connections', String(count + 8)]);
  try {
    const idle = await status(server.url);
    const sockets = [];
    for (let k = 0; k < count; k += 50) {
      const batch = Array.from({length: Math.min(50, count - k)}, () =>
        connect(server.url),
      );
      await Promise.all(batch.map((socket) => socket.opened));
      sockets.push(...batch);
    }
    await waitFor(
      async () => (await status(server.url)).loading === 0,
      600000,
      'every table download',
    );
    const replies = await Promise.all(
      sockets.map((socket) => ask(socket, HANJA_REQUEST)),
    );
    if (!replies.every((reply) => reply.includes('"한국",["'))) {
      throw new Error('a connection without its tables');
    }
    const loaded = await status(server.url);
    const times = [];
    for (let k = 0; k < 5; ++k) times.push(await timeToTables(server.url));
    times.sort((a, b) => a - b);
    rows.push({
      count,
      idle: idle.rss_bytes,
      loaded: loaded.rss_bytes,
      further: times[2],
    });
    for (const socket of sockets) socket.terminate();
  } finally {
    await server.stop();
  }
}

console.log(
  'connections  RSS idle  RSS loaded  per connection  ' +
    'further tab to its tables (median of 5)',
);
for (const row of rows) {
  const perConnection =
    (row.loaded - rows[0].loaded) / Math.max(1, row.count - rows[0].count);
  console.log(
    `${String(row.count).padStart(11)}  ${mib(row.idle).padStart(
      6,
    )} MiB  ${mib(row.loaded).padStart(7)} MiB  ${
      row === rows[0]
        ? '           -'
        : (perConnection / 1024).toFixed(0).padStart(8) + ' KiB'
    }  ${row.further.toFixed(1).padStart(8)} ms`,
  );
}
