// `serve --threads 2` with tabs opening, asking and closing at once, so
// that instances, their table downloads and the shared tables are made and
// dropped on both loops together. scripts/test-tsan runs it against the
// ThreadSanitizer build (HANGUL_ENGINE), where any report ends the server
// with a failure; it checks every reply too.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import WebSocket from 'ws';

import {startServer} from './harness.mjs';

const kRounds = 6;
const kTabsAtOnce = 12;

// One tab: opens, switches layout, types, asks for Hanja (perhaps before
// its tables are in, perhaps after), and closes, sometimes with a request
// still unanswered and its downloads still running.
async function tab(engineUrl, index) {
  const socket = new WebSocket(engineUrl);
  const replies = [];
  let waiting = null;
  socket.on('message', (data) => {
    replies.push(data.toString());
    if (waiting) waiting();
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const ask = async (request) => {
    const before = replies.length;
    socket.send(JSON.stringify(request));
    await new Promise((resolve) => {
      waiting = () => replies.length > before && resolve();
      if (replies.length > before) resolve();
    });
    return replies[before];
  };
  socket.send(JSON.stringify({app: 'ime', keyboard: index % 2 ? '2' : '3f'}));
  const keys = await ask({app: 'ime', text: 'gksrmf', num: 0});
  assert.match(keys, /^\["SUCCESS",\[\["gksrmf",/);
  const hanja = await ask({app: 'ime', text: '한국', num: 0});
  assert.match(hanja, /^\["SUCCESS",\[\["한국",/);
  if (index % 3 === 0) {
    // Closed with a request in flight.
    socket.send(JSON.stringify({app: 'ime', text: '대한민국', num: 0}));
  }
  socket.close();
  await new Promise((resolve) => socket.once('close', resolve));
}

test('tabs open, ask and close on both loops at once', async () => {
  const server = await startServer(['--threads', '2']);
  try {
    const engineUrl = server.url.replace(/^http/, 'ws') + 'engine';
    for (let round = 0; round < kRounds; ++round) {
      const tabs = [];
      for (let i = 0; i < kTabsAtOnce; ++i) tabs.push(tab(engineUrl, i));
      await Promise.all(tabs);
    }
  } finally {
    const code = await server.stop();
    assert.equal(code, 0, `the server exited with ${code}: ${server.stderr}`);
    assert.doesNotMatch(server.stderr, /ThreadSanitizer|AddressSanitizer/);
  }
});
