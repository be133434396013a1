// EngineClient: requests to one engine instance over a transport (see
// transport.js), each text request paired with its reply.
//
// The engine answers every text request with exactly one reply, in order,
// and a layout request with none. request() therefore queues a resolver
// per text request and hands each reply to the oldest one; send() is for
// layout requests. A request pending when the connection drops is
// rejected, and so is one made while there is no connection.

export const kOpenWaitMs = 5000;

export class EngineClient {
  // `transport` is owned from here on: close() closes it.
  // `onstate(state)` is called on each change of `state`.
  constructor(transport, onstate) {
    this.transport = transport;
    this.pending = [];
    // Requests waiting for a woken transport to open: {message, ok, fail}.
    this.waiting = [];
    this.waitTimer = 0;
    // True once a wake went unanswered: later requests fail at once, as
    // with no connection, until the transport's state changes, rather than
    // each waiting as long again (a key would take that long to go in).
    this.wakeUnanswered = false;
    this.onstate = onstate;
    transport.onmessage = (text) => this.onMessage(text);
    transport.onstatechange = (state) => this.onStateChange(state);
    // A transport open before the handlers were set counts as opening now.
    if (transport.state === 'open') {
      queueMicrotask(() => {
        if (this.transport === transport && transport.state === 'open') {
          this.onstate('open');
        }
      });
    }
  }

  get state() {
    return this.transport ? this.transport.state : 'closed';
  }

  onMessage(text) {
    const resolver = this.pending.shift();
    if (!resolver) return;
    try {
      resolver.ok(JSON.parse(text));
    } catch (error) {
      resolver.fail(error);
    }
  }

  onStateChange(state) {
    this.wakeUnanswered = false;
    if (state !== 'open') this.failPending();
    this.onstate(state);
    if (state === 'open') {
      clearTimeout(this.waitTimer);
      for (const {message, ok, fail} of this.waiting.splice(0)) {
        this.request(message).then(ok, fail);
      }
    } else if (state === 'closed') {
      this.failWaiting();
    }
  }

  failPending() {
    for (const resolver of this.pending.splice(0)) {
      resolver.fail(new Error('disconnected'));
    }
  }

  failWaiting() {
    clearTimeout(this.waitTimer);
    for (const {fail} of this.waiting.splice(0))
      fail(new Error('not connected'));
  }

  // Sends a text request; resolves with the parsed reply.
  request(message) {
    if (
      this.state === 'connecting' &&
      typeof this.transport.wake === 'function' &&
      !this.wakeUnanswered
    ) {
      return new Promise((ok, fail) => {
        if (this.waiting.length === 0) {
          this.waitTimer = setTimeout(() => {
            this.wakeUnanswered = true;
            this.failWaiting();
          }, kOpenWaitMs);
        }
        this.waiting.push({message, ok, fail});
        this.transport.wake();
      });
    }
    if (this.state !== 'open') {
      return Promise.reject(new Error('not connected'));
    }
    return new Promise((ok, fail) => {
      this.pending.push({ok, fail});
      this.transport.send(JSON.stringify(message));
    });
  }

  // Sends a request that gets no reply (a layout request).
  send(message) {
    if (this.state === 'open') this.transport.send(JSON.stringify(message));
  }

  close() {
    const transport = this.transport;
    this.transport = null;
    this.failPending();
    this.failWaiting();
    transport.onmessage = () => {};
    transport.onstatechange = () => {};
    transport.close();
  }
}

// The one result of a success reply as {text, candidates, lengths,
// annotations}, each list empty when the engine sent null; null for an
// error reply.
export function parseResult(reply) {
  if (!Array.isArray(reply) || reply[0] !== 'SUCCESS') return null;
  const [text, candidates, lengths, attributes] = reply[1][0];
  return {
    text,
    candidates: candidates || [],
    lengths: lengths || [],
    annotations: (attributes && attributes.annotation) || [],
  };
}
