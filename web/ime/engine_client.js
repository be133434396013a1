// EngineClient: requests to one engine instance over a transport (see
// transport.js), each text request paired with its reply.
//
// The engine answers every text request with exactly one reply, in order,
// and a layout request with none. request() therefore queues a resolver
// per text request and hands each reply to the oldest one; send() is for
// layout requests. A request pending when the connection drops is
// rejected, and so is one made while there is no connection.

export class EngineClient {
  // `transport` is owned from here on: close() closes it.
  // `onstate(state)` is called on each change of `state`.
  constructor(transport, onstate) {
    this.transport = transport;
    this.pending = [];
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
    if (state !== 'open') this.failPending();
    this.onstate(state);
  }

  failPending() {
    for (const resolver of this.pending.splice(0)) {
      resolver.fail(new Error('disconnected'));
    }
  }

  // Sends a text request; resolves with the parsed reply.
  request(message) {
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
