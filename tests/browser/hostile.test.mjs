// The web host's WebSockets against hostile and idle clients, through the
// real program: pings keep idle tabs and drop dead peers, refusals beyond
// the cap are counted, and nothing a client leaves undone holds SIGTERM.
// (The HTTP limits are tested against raw clients in
// net/web_server_limits_test.cc.)
import assert from 'node:assert/strict';
import net from 'node:net';
import {test} from 'node:test';

import WebSocket from 'ws';

import {
  ask,
  connectEngine as connect,
  keystroke as keys,
  startServer,
  status,
  waitFor,
} from './harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('idle tabs that answer pings stay; peers that do not are closed', async () => {
  const server = await startServer(['--idle-timeout', '1s']);
  try {
    const idle = connect(server.url);
    const dead = connect(server.url, {autoPong: false});
    await Promise.all([idle.opened, dead.opened]);
    let pings = 0;
    idle.on('ping', () => pings++);
    const closed = await dead.closed;
    assert.equal(closed.code, 1006, 'dropped without a closing handshake');
    await sleep(2500);
    assert.ok(pings >= 2, `pinged while idle (${pings})`);
    assert.equal(idle.readyState, WebSocket.OPEN);
    assert.match(await ask(idle, keys('dkssud')), /^\["SUCCESS"/);
    assert.equal((await status(server.url)).connections, 1);
    idle.close();
    await idle.closed;
  } finally {
    assert.equal(await server.stop(), 0);
  }
});

test('WebSockets beyond the cap are refused with 1013 and counted', async () => {
  const server = await startServer(['--max-connections', '2']);
  try {
    const kept = [connect(server.url), connect(server.url)];
    await Promise.all(kept.map((socket) => socket.opened));
    for (let i = 0; i < 3; i++) {
      const refused = await connect(server.url).closed;
      assert.equal(refused.code, 1013);
    }
    const now = await status(server.url);
    assert.equal(now.refused_connections, 3);
    assert.equal(now.connections, 2);
    assert.match(await ask(kept[0], keys('dkssud')), /^\["SUCCESS"/);
    kept.forEach((socket) => socket.terminate());
  } finally {
    assert.equal(await server.stop(), 0);
  }
  assert.equal(
    server.stderr.split('\n').filter((line) => /refus/.test(line)).length,
    1,
    `one line for the burst: ${server.stderr}`,
  );
});

test('a close frame never answered, or a half request, holds no shutdown', async () => {
  const server = await startServer([
    '--max-connections',
    '1',
    '--handshake-timeout',
    '60',
    '--header-timeout',
    '60',
  ]);
  const {port} = new URL(server.url);
  const raw = (bytes) =>
    new Promise((resolve) => {
      const socket = net.connect(Number(port), '127.0.0.1', () => {
        socket.write(bytes);
        resolve(socket);
      });
      socket.on('error', () => {});
    });
  const handshake =
    `GET /engine HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n` +
    'Upgrade: websocket\r\nConnection: Upgrade\r\n' +
    'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
    'Sec-WebSocket-Version: 13\r\n\r\n';
  const sockets = [
    await raw(handshake),
    await raw(handshake),
    await raw('GET / HTTP/1.1\r\n'),
    await raw(''),
  ];
  await waitFor(
    async () => (await status(server.url)).refused_connections === 1,
    10000,
    'the refusal',
  );
  const start = Date.now();
  assert.equal(await server.stop(), 0);
  // The refused one would have waited for its close frame for a minute.
  assert.ok(Date.now() - start < 5000, `stopped in ${Date.now() - start} ms`);
  sockets.forEach((socket) => socket.destroy());
});
