// Transports: how the library reaches one engine instance.
//
// A transport carries request texts (JSON, see engine/PROTOCOL.md) to one
// engine instance and the reply texts back. The library never picks one by
// itself from the environment: attach() uses `options.transport` when the
// caller gives one (a browser extension passes its message-port transport)
// and otherwise makes a WebSocketTransport for `options.server`.
//
// The contract, for anyone writing another transport:
//
//   transport.state          'connecting' | 'open' | 'closed', read at any
//                            time. 'open' means an engine instance answers.
//   transport.send(text)     sends one request text. Only called while the
//                            state is 'open'; a transport may drop a text
//                            sent otherwise.
//   transport.onmessage      set by the library: called with each reply
//                            text (a string, a line feed at its end or
//                            not), in the order the engine sent them.
//   transport.onstatechange  set by the library: called with the new state
//                            each time it changes.
//   transport.close()        ends it for good: no more calls of either
//                            handler after it returns.
//   transport.wake()         optional: a transport that stays
//                            'connecting' until it is needed (so that no
//                            engine instance is made for a field nobody
//                            types in) opens when called; the library
//                            calls it with its first request and waits.
//
// Rules the library relies on:
//   - The handlers are set right after construction. A transport must not
//     call them before the constructor has returned (queue the first
//     'open' as a task, as a WebSocket does), or the library reads `state`
//     once after setting them and treats 'open' found there as an opening.
//   - Each 'open' is a fresh engine instance: on layout "2", tables
//     loading, nothing remembered. After 'closed' a transport may open
//     again by itself (a reconnect); the library then sends its layout
//     again. Replies to requests sent before a 'closed' never come.
//   - Within one opening, one reply per text request and none per layout
//     request, in order: the library pairs them up itself.
//   - One transport serves one attached controller. detach() calls
//     close(), whoever made the transport, so give each attach() its own.
//
// A message-port transport is the same shape: send() is
// port.postMessage(text), onmessage comes from the port's messages, and
// 'open'/'closed' follow the extension's native host starting and exiting.

const kFirstRetryDelay = 250;
const kLongestRetryDelay = 5000;

// The default server: the origin this module was loaded from, where
// `hangul-engine serve` answers WebSockets at /engine.
export function defaultServer() {
  return new URL('/engine', import.meta.url).href;
}

// A WebSocket to `hangul-engine serve`. `server` is an http(s) or ws(s)
// URL; an http(s) one is turned into its ws(s) counterpart, and a URL
// without a path gets /engine. Reconnects by itself after a drop, with a
// growing delay, until closed.
export class WebSocketTransport {
  constructor(server = defaultServer()) {
    const url = new URL(server);
    if (url.protocol === 'http:') url.protocol = 'ws:';
    if (url.protocol === 'https:') url.protocol = 'wss:';
    if (url.pathname === '/') url.pathname = '/engine';
    this.url = url.href;
    this.state = 'connecting';
    // Why the last connection closed, as the server said (or '').
    this.closeReason = '';
    this.onmessage = () => {};
    this.onstatechange = () => {};
    this.socket = null;
    this.retryDelay = kFirstRetryDelay;
    this.retryTimer = 0;
    this.closed = false;
    this.connect();
  }

  send(text) {
    if (this.state === 'open') this.socket.send(text);
  }

  close() {
    this.closed = true;
    clearTimeout(this.retryTimer);
    this.onmessage = () => {};
    this.onstatechange = () => {};
    if (this.socket) this.socket.close();
    this.socket = null;
    this.state = 'closed';
  }

  connect() {
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.retryDelay = kFirstRetryDelay;
      this.closeReason = '';
      this.setState('open');
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') this.onmessage(event.data);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.closeReason = event.reason || '';
      this.setState('closed');
      if (this.closed) return;
      this.retryTimer = setTimeout(() => {
        if (this.closed) return;
        this.setState('connecting');
        this.connect();
      }, this.retryDelay);
      this.retryDelay = Math.min(this.retryDelay * 2, kLongestRetryDelay);
    };
  }

  setState(state) {
    if (this.state === state) return;
    this.state = state;
    this.onstatechange(state);
  }
}
