// FrameLink: one frame's port to the service worker, shared by the
// transports of the fields attached in that frame, and PortTransport, the
// transport of one attached field (the contract is web/ime/transport.js):
// 'open' when the worker says a fresh engine instance answers, 'closed'
// when the native host or the worker went.
//
// A field's transport asks the worker for an engine instance only when
// woken, which the library does with its first request: on a key the
// person typed (page scripts' key events are never read). Focusing a
// field, as a page's script may do in any number of frames, costs
// nothing. An instance the worker lets go to make room goes back to
// 'connecting', to be woken again by the next key.
//
// Lives in the content script's isolated world: page scripts can neither
// reach the port nor see what goes over it.

// How long to wait before connecting again after the worker went.
const kReconnectDelayMs = 200;

export class FrameLink {
  // `connect()` returns a port as chrome.runtime.connect does.
  constructor(connect) {
    this.connect = connect;
    this.port = null;
    this.nextId = 1;
    this.transports = new Map();
    this.reconnectTimer = 0;
    this.orphaned = false;
    // Called with each {host: status} the worker broadcasts.
    this.onhost = () => {};
    // Called with the tab's Hangul/Latin state when it is set.
    this.onmode = () => {};
  }

  transport() {
    const transport = new PortTransport(this, this.nextId++);
    this.transports.set(transport.id, transport);
    this.ensurePort();
    if (this.orphaned) transport.state = 'closed';
    return transport;
  }

  open(transport) {
    this.ensurePort();
    if (this.orphaned) {
      transport.setState('closed');
      return;
    }
    this.post({open: transport.id});
  }

  // The frame's Hangul/Latin choice, for the tab (see service_worker.js).
  // `initial`: the state the frame starts in, not a switch.
  tellMode(hangul, site, initial = false) {
    this.ensurePort();
    this.post({hangul: Boolean(hangul), site, initial});
  }

  ensurePort() {
    if (this.port || this.orphaned) return;
    let port;
    try {
      port = this.connect();
    } catch {
      // The extension was reloaded or removed under this page: this
      // script can no longer reach it. Its transports stay closed and
      // the fields type as they would without it.
      this.orphaned = true;
      for (const transport of this.transports.values()) {
        transport.setState('closed');
      }
      return;
    }
    this.port = port;
    port.onMessage.addListener((message) => this.receive(message));
    port.onDisconnect.addListener(() => {
      if (this.port !== port) return;
      this.port = null;
      // The worker was stopped or reloaded: every instance is gone.
      const awake = [...this.transports.values()].filter((t) => t.awake);
      for (const transport of awake) transport.setState('closed');
      if (awake.length) {
        clearTimeout(this.reconnectTimer);
        this.reconnectTimer = setTimeout(
          () => this.reopen(),
          kReconnectDelayMs,
        );
      }
    });
  }

  reopen() {
    if (this.port) return;
    this.ensurePort();
    for (const [id, transport] of this.transports) {
      if (transport.awake) this.post({open: id});
    }
  }

  receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.host) {
      this.onhost(message.host);
      return;
    }
    if (typeof message.tabHangul === 'boolean') {
      this.onmode(message.tabHangul);
      return;
    }
    const transport = this.transports.get(message.id);
    if (!transport) return;
    if (typeof message.message === 'string') {
      transport.onmessage(message.message);
    } else if (message.state === 'open' || message.state === 'closed') {
      transport.setState(message.state);
    } else if (message.state === 'released') {
      transport.awake = false;
      transport.setState('connecting');
    }
  }

  post(message) {
    if (!this.port) return;
    try {
      this.port.postMessage(message);
    } catch {
      // Disconnected meanwhile: onDisconnect follows.
    }
  }

  release(transport) {
    if (!this.transports.delete(transport.id)) return;
    if (transport.awake) this.post({close: transport.id});
  }
}

export class PortTransport {
  constructor(link, id) {
    this.link = link;
    this.id = id;
    this.state = 'connecting';
    // True once an instance was asked for.
    this.awake = false;
    this.onmessage = () => {};
    this.onstatechange = () => {};
  }

  send(text) {
    if (this.state === 'open') this.link.post({id: this.id, message: text});
  }

  wake() {
    if (this.awake || this.state !== 'connecting') return;
    this.awake = true;
    this.link.open(this);
  }

  close() {
    this.onmessage = () => {};
    this.onstatechange = () => {};
    this.state = 'closed';
    this.link.release(this);
  }

  setState(state) {
    if (this.state === state) return;
    this.state = state;
    this.onstatechange(state);
  }
}
