// The extension's switchboard (extension/router.js) and a frame's side of
// it (extension/frame_link.js) with fake ports: which frame gets which
// reply, the probe, a host that dies, a host missing, a worker that goes.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {EngineClient, kOpenWaitMs} from '../../web/ime/engine_client.js';
import {FrameLink} from '../../extension/frame_link.js';
import {
  NativeRouter,
  kMaxInstances,
  kRetryDelayMs,
} from '../../extension/router.js';

// A port as chrome.runtime gives it: the test plays the other side.
class FakePort {
  constructor() {
    this.sent = [];
    this.messageListeners = [];
    this.disconnectListeners = [];
    this.onMessage = {addListener: (f) => this.messageListeners.push(f)};
    this.onDisconnect = {addListener: (f) => this.disconnectListeners.push(f)};
  }
  postMessage(message) {
    this.sent.push(structuredClone(message));
  }
  receive(message) {
    for (const f of this.messageListeners) f(message);
  }
  disconnect() {
    for (const f of this.disconnectListeners) f();
  }
  take() {
    return this.sent.splice(0);
  }
}

function setUp(options = {}) {
  const hosts = [];
  let error = '';
  let clock = 0;
  let missing = false;
  const router = new NativeRouter({
    connectNative: () => {
      const port = new FakePort();
      hosts.push(port);
      if (missing) {
        error = 'Specified native messaging host not found.';
        queueMicrotask(() => port.disconnect());
      }
      return port;
    },
    lastError: () => error,
    now: () => clock,
    // Short, so that no test keeps a timer of minutes pending.
    idleMs: 10,
    ...options,
  });
  return {
    router,
    hosts,
    host: () => hosts.at(-1),
    setMissing(value) {
      missing = value;
    },
    setError(value) {
      error = value;
    },
    advance(ms) {
      clock += ms;
    },
    frame(tab = 1) {
      const port = new FakePort();
      port.sender = {tab: {id: tab}};
      router.addFrame(port);
      port.take(); // the host status it is told on arrival
      return port;
    },
    // Answers the newest host's probe.
    answerProbe() {
      const port = hosts.at(-1);
      const probe = port.sent.find((m) => m.instance === 0 && m.message);
      port.receive({instance: 0, message: '["SUCCESS",[["",null,null,{}]]]\n'});
      return probe;
    },
  };
}

const withoutHost = (messages) => messages.filter((m) => !m.host);

test('instances of several frames are routed by number', async () => {
  const t = setUp();
  const a = t.frame();
  const b = t.frame();
  a.receive({open: 1});
  b.receive({open: 1});
  // Nothing opens before the host answered its probe.
  assert.deepEqual(withoutHost(a.take()), []);
  assert.ok(t.answerProbe());
  assert.deepEqual(withoutHost(a.take()), [{id: 1, state: 'open'}]);
  assert.deepEqual(withoutHost(b.take()), [{id: 1, state: 'open'}]);
  t.host().take();

  a.receive({id: 1, message: 'from a'});
  b.receive({id: 1, message: 'from b'});
  const [toA, toB] = t.host().take();
  assert.equal(toA.message, 'from a');
  assert.equal(toB.message, 'from b');
  assert.notEqual(toA.instance, toB.instance);
  t.host().receive({instance: toB.instance, message: 'reply b'});
  t.host().receive({instance: toA.instance, message: 'reply a'});
  // A host error in the place of a reply is an engine-style error reply.
  t.host().receive({
    instance: toA.instance,
    error: 'Reply is longer than 1 MiB',
    length: 2e6,
  });
  assert.deepEqual(a.take(), [
    {id: 1, message: 'reply a'},
    {id: 1, message: '["ERROR","Reply is longer than 1 MiB"]'},
  ]);
  assert.deepEqual(b.take(), [{id: 1, message: 'reply b'}]);
  // Any other error closes the instance for its frame; later messages
  // for it go nowhere.
  t.host().receive({instance: toB.instance, error: 'Too many instances'});
  t.host().receive({instance: toB.instance, error: 'Too many instances'});
  assert.deepEqual(b.take(), [{id: 1, state: 'closed'}]);
  b.receive({open: 1});
  assert.deepEqual(b.take(), [{id: 1, state: 'open'}]);
  const reopened = t.router.nextInstance - 1;
  assert.notEqual(reopened, toB.instance);

  // A frame's instances are closed on the host when it goes.
  b.disconnect();
  a.receive({close: 1});
  assert.deepEqual(t.host().take(), [
    {instance: reopened, close: true},
    {instance: toA.instance, close: true},
  ]);
  assert.equal(t.router.instances.size, 0);
});

test('a host that dies is started again; its instances open afresh', async () => {
  const t = setUp();
  const frame = t.frame();
  frame.receive({open: 4});
  t.answerProbe();
  frame.take();
  frame.receive({id: 4, message: 'one'});
  const [{instance: old}] = t
    .host()
    .take()
    .filter((m) => m.message === 'one');
  const dead = t.host();

  t.setError('Native host has exited.');
  dead.disconnect();
  assert.equal(t.hosts.length, 2);
  assert.deepEqual(withoutHost(frame.take()), [{id: 4, state: 'closed'}]);
  // Sent while the new host has not answered: dropped, as a closed
  // transport may drop it.
  frame.receive({id: 4, message: 'lost on purpose'});
  assert.ok(
    t
      .host()
      .take()
      .every((m) => m.message !== 'lost on purpose'),
  );
  t.answerProbe();
  assert.deepEqual(withoutHost(frame.take()), [{id: 4, state: 'open'}]);
  frame.receive({id: 4, message: 'two'});
  const [{instance: fresh}] = t
    .host()
    .take()
    .filter((m) => m.message === 'two');
  assert.notEqual(fresh, old);
  // A late message from the dead host reaches nobody.
  dead.receive({instance: old, message: 'stale'});
  assert.deepEqual(frame.take(), []);
});

test('a missing host: unavailable, retried no sooner than the delay', async () => {
  const t = setUp();
  t.setMissing(true);
  const frame = t.frame();
  frame.receive({open: 1});
  assert.deepEqual(await t.router.settled(), {
    state: 'unavailable',
    error: 'Specified native messaging host not found.',
  });
  assert.deepEqual(
    frame.take().map((m) => m.host?.state),
    ['starting', 'unavailable'],
  );
  frame.receive({open: 2});
  assert.deepEqual(withoutHost(frame.take()), [{id: 2, state: 'closed'}]);
  assert.equal(t.hosts.length, 1);

  t.advance(kRetryDelayMs);
  t.setMissing(false);
  const settled = t.router.ensureHost();
  assert.equal(t.hosts.length, 2);
  t.answerProbe();
  assert.deepEqual(await settled, {state: 'ok', error: ''});
  assert.deepEqual(withoutHost(frame.take()), [
    {id: 1, state: 'open'},
    {id: 2, state: 'open'},
  ]);
});

test('a host left with no instance is let go, and started again when needed', async () => {
  const t = setUp({idleMs: 20});
  const frame = t.frame();
  frame.receive({open: 1});
  t.answerProbe();
  frame.receive({close: 1});
  frame.receive({open: 2});
  frame.receive({close: 2});
  await new Promise((resolve) => setTimeout(resolve, 60));
  assert.equal(t.router.status.state, 'idle');
  assert.equal(t.router.native, null);
  frame.take();
  frame.receive({open: 3});
  assert.equal(t.hosts.length, 2);
  t.answerProbe();
  assert.deepEqual(withoutHost(frame.take()), [{id: 3, state: 'open'}]);
});

test('an instance opened in time keeps the host', async () => {
  const t = setUp({idleMs: 20});
  const frame = t.frame();
  frame.receive({open: 1});
  t.answerProbe();
  frame.receive({close: 1});
  frame.receive({open: 2});
  await new Promise((resolve) => setTimeout(resolve, 60));
  assert.equal(t.router.status.state, 'ok');
  assert.equal(t.hosts.length, 1);
});

test('a frame and the worker, end to end, through a worker restart', async () => {
  const t = setUp();
  // The frame's port and the worker's end of it, joined.
  const workers = [];
  const link = new FrameLink(() => {
    const [framePort, workerPort] = [new FakePort(), new FakePort()];
    framePort.postMessage = (m) => workerPort.receive(structuredClone(m));
    workerPort.postMessage = (m) => framePort.receive(structuredClone(m));
    t.router.addFrame(workerPort);
    workers.push({framePort, workerPort});
    return framePort;
  });
  const transport = link.transport();
  const states = [];
  const replies = [];
  transport.onstatechange = (state) => states.push(state);
  transport.onmessage = (text) => replies.push(text);
  assert.equal(transport.state, 'connecting');
  // Nothing is asked of the host until the transport is woken (the
  // library's first request, on a key the person typed).
  assert.equal(t.hosts.length, 0);
  assert.equal(t.router.instances.size, 0);
  transport.wake();
  t.answerProbe();
  assert.deepEqual(states, ['open']);
  transport.send('request');
  const {instance} = t
    .host()
    .take()
    .find((m) => m.message === 'request');
  t.host().receive({instance, message: 'reply'});
  assert.deepEqual(replies, ['reply']);

  // The worker goes (stopped, say): the transport closes, then the link
  // connects again and opens it on a fresh instance.
  workers[0].framePort.disconnect();
  workers[0].workerPort.disconnect();
  assert.deepEqual(states, ['open', 'closed']);
  await new Promise((resolve) => setTimeout(resolve, 400));
  assert.equal(workers.length, 2);
  // (The host, left without instances meanwhile, was let go: a new one
  // answers first.)
  if (t.router.status.state === 'starting') t.answerProbe();
  assert.deepEqual(states, ['open', 'closed', 'open']);

  // Closed, its instance is closed on the host.
  transport.close();
  assert.ok(
    t
      .host()
      .take()
      .some((m) => m.close === true),
  );
});

test('a frame whose extension was reloaded types without it', () => {
  const link = new FrameLink(() => {
    throw new Error('Extension context invalidated.');
  });
  const transport = link.transport();
  assert.equal(transport.state, 'closed');
  transport.send('ignored');
  transport.close();
});

test('room: quotas per frame, per tab and in all, least recently used first', () => {
  const t = setUp({maxInstances: 6, tabQuota: 4, frameQuota: 3});
  const typist = t.frame(1);
  typist.receive({open: 1});
  t.answerProbe();
  const type = (frame, id) => frame.receive({id, message: 'keys'});
  // A frame that asks for more than its quota loses its own oldest.
  const greedy = t.frame(2);
  for (let id = 1; id <= 4; id++) {
    greedy.receive({open: id});
    t.advance(1);
  }
  assert.deepEqual(
    withoutHost(greedy.take()).filter((m) => m.state === 'released'),
    [{id: 1, state: 'released'}],
  );
  // Its tab's other frames share the tab's quota.
  const sibling = t.frame(2);
  sibling.receive({open: 1});
  sibling.receive({open: 2});
  assert.deepEqual(withoutHost(greedy.take()), [{id: 2, state: 'released'}]);
  // The person types in tab 1 meanwhile; a third tab fills the host:
  // the least recently used instances anywhere go, never the typist's.
  type(typist, 1);
  const other = t.frame(3);
  for (let id = 1; id <= 4; id++) {
    t.advance(1);
    other.receive({open: id});
    type(typist, 1);
  }
  assert.equal(t.router.instances.size, 6);
  assert.deepEqual(
    withoutHost(typist.take()).filter((m) => m.state),
    [{id: 1, state: 'open'}],
  );
  const released = [greedy, sibling, other]
    .flatMap((frame) => frame.take())
    .filter((m) => m.state === 'released');
  assert.equal(released.length, 3);
  // Each instance let go was closed on the host (with the probe's).
  assert.equal(
    t
      .host()
      .take()
      .filter((m) => m.close === true).length,
    1 + 2 + 3,
  );
  // A released id may ask again.
  greedy.receive({open: 2});
  assert.ok(
    withoutHost(greedy.take()).some((m) => m.id === 2 && m.state === 'open'),
  );
  assert.ok(kMaxInstances < 256, "below the host's own limit");
});

test('a released transport opens again at the next request', () => {
  const t = setUp({maxInstances: 1});
  const link = new FrameLink(() => {
    const [framePort, workerPort] = [new FakePort(), new FakePort()];
    framePort.postMessage = (m) => workerPort.receive(structuredClone(m));
    workerPort.postMessage = (m) => framePort.receive(structuredClone(m));
    workerPort.sender = {tab: {id: 7}};
    t.router.addFrame(workerPort);
    return framePort;
  });
  const [first, second] = [link.transport(), link.transport()];
  const states = [];
  first.onstatechange = (state) => states.push(state);
  first.wake();
  t.answerProbe();
  second.wake();
  assert.deepEqual(states, ['open', 'connecting']);
  assert.equal(second.state, 'open');
  first.wake();
  assert.deepEqual(states, ['open', 'connecting', 'open']);
  assert.equal(second.state, 'connecting');
});

test("a tab's Hangul state reaches its frames, not other tabs", () => {
  const told = [];
  const t = setUp({onmode: (...args) => told.push(args)});
  const [a1, a2, b1] = [t.frame(1), t.frame(1), t.frame(2)];
  a1.receive({hangul: false, site: 'http://a.test', initial: true});
  a2.receive({hangul: true, site: 'http://a.test'});
  // A frame's initial state does not override the tab's.
  a1.receive({hangul: false, site: 'http://a.test', initial: true});
  assert.deepEqual(told, [
    [1, false, 'http://a.test', true],
    [1, true, 'http://a.test', false],
  ]);
  assert.deepEqual(a1.take(), [{tabHangul: true}]);
  assert.deepEqual(a2.take(), [{tabHangul: false}]);
  assert.deepEqual(b1.take(), []);
  // A frame that arrives later starts in the tab's state.
  const port = new FakePort();
  port.sender = {tab: {id: 1}};
  t.router.addFrame(port);
  assert.deepEqual(withoutHost(port.take()), [{tabHangul: true}]);
  t.router.forgetTab(1);
  assert.equal(t.router.tabModes.has(1), false);
});

test('the engine client wakes its transport with its first request, sent after the layout', async () => {
  const t = setUp();
  const link = new FrameLink(() => {
    const [framePort, workerPort] = [new FakePort(), new FakePort()];
    framePort.postMessage = (m) => workerPort.receive(structuredClone(m));
    workerPort.postMessage = (m) => framePort.receive(structuredClone(m));
    workerPort.sender = {tab: {id: 3}};
    t.router.addFrame(workerPort);
    return framePort;
  });
  const client = new EngineClient(link.transport(), (state) => {
    if (state === 'open') client.send({app: 'ime', keyboard: '39'});
  });
  assert.equal(t.hosts.length, 0, 'nothing asked before a request');
  const reply = client.request({app: 'ime', text: 'r', num: 0});
  assert.equal(t.router.instances.size, 1);
  t.answerProbe();
  const sent = t
    .host()
    .take()
    .filter((m) => m.instance !== 0)
    .map((m) => JSON.parse(m.message));
  assert.deepEqual(sent, [
    {app: 'ime', keyboard: '39'},
    {app: 'ime', text: 'r', num: 0},
  ]);
  t.host().receive({instance: 1, message: '["SUCCESS",[["ㄱ",null,null,{}]]]'});
  assert.deepEqual(await reply, ['SUCCESS', [['ㄱ', null, null, {}]]]);
});

test('a wake that goes unanswered fails the requests after it at once, until the transport changes', async (t) => {
  t.mock.timers.enable({apis: ['setTimeout']});
  // A transport that is woken and never opens (a host that never answers).
  const transport = {
    state: 'connecting',
    wakes: 0,
    wake() {
      this.wakes++;
    },
    send() {},
    close() {},
  };
  const client = new EngineClient(transport, () => {});
  const first = client.request({app: 'ime', text: 'd', num: 0});
  t.mock.timers.tick(kOpenWaitMs);
  await assert.rejects(first, /not connected/);
  // The next key does not wait as long again: it goes in as typed at once.
  await assert.rejects(
    client.request({app: 'ime', text: 'k', num: 0}),
    /not connected/,
  );
  assert.equal(transport.wakes, 1);
  // Once the transport moves again, a request waits for it as before.
  transport.onstatechange('connecting');
  const later = client.request({app: 'ime', text: 'r', num: 0});
  assert.equal(transport.wakes, 2);
  transport.state = 'open';
  transport.send = (text) =>
    queueMicrotask(() => transport.onmessage(`["echo",${text}]`));
  transport.onstatechange('open');
  assert.deepEqual(await later, ['echo', {app: 'ime', text: 'r', num: 0}]);
});
