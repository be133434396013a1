// SharedTransport: a transport (see transport.js) that reaches the engine
// instance of another controller (the owner) through its EngineClient, so
// that the little fields of the library's word form and of a page's word
// editor compose Hangul without a connection of their own.
//
// Text requests go in turn with the owner's, on its instance. Layout
// requests are not passed on: the owner's layout holds for both. The
// transport opens and closes as the owner's connection does (the owner
// calls setState).

export class SharedTransport {
  // `client`: the owner's EngineClient, borrowed. `onclose()`: called once
  // by close(), for the owner to stop calling setState.
  constructor(client, onclose = () => {}) {
    this.client = client;
    this.onclose = onclose;
    this.state = client.state;
    this.onmessage = () => {};
    this.onstatechange = () => {};
    this.closed = false;
  }

  send(text) {
    if (this.state !== 'open') return;
    const message = JSON.parse(text);
    if (typeof message.text !== 'string') return;
    // A request that fails has lost its connection: setState('closed')
    // comes from the owner.
    this.client.request(message).then(
      (reply) => {
        if (!this.closed) this.onmessage(JSON.stringify(reply));
      },
      () => {},
    );
  }

  // The owner's transport opens on demand: a request here wakes it too.
  wake() {
    this.client.transport?.wake?.();
  }

  setState(state) {
    if (this.closed || this.state === state) return;
    this.state = state;
    this.onstatechange(state);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.state = 'closed';
    this.onmessage = () => {};
    this.onstatechange = () => {};
    this.onclose();
  }
}
