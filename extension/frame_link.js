// FrameLink: one frame's port to the service worker, shared by the
// transports of the fields attached in that frame, and PortTransport, the
// transport of one attached field (the contract is web/ime/transport.js):
// 'open' when the worker says a fresh engine instance answers, 'closed'
// when the native host or the worker went.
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
  }

  transport() {
    const transport = new PortTransport(this, this.nextId++);
    this.transports.set(transport.id, transport);
    this.ensurePort();
    if (this.orphaned) transport.state = 'closed';
    this.post({open: transport.id});
    return transport;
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
      for (const transport of this.transports.values()) {
        transport.setState('closed');
      }
      if (this.transports.size) {
        clearTimeout(this.reconnectTimer);
        this.reconnectTimer = setTimeout(() => this.reopen(), kReconnectDelayMs);
      }
    });
  }

  reopen() {
    if (this.port || !this.transports.size) return;
    this.ensurePort();
    for (const id of this.transports.keys()) this.post({open: id});
  }

  receive(message) {
    if (!message || typeof message !== 'object') return;
    if (message.host) {
      this.onhost(message.host);
      return;
    }
    const transport = this.transports.get(message.id);
    if (!transport) return;
    if (typeof message.message === 'string') {
      transport.onmessage(message.message);
    } else if (message.state === 'open' || message.state === 'closed') {
      transport.setState(message.state);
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
    this.post({close: transport.id});
  }
}

export class PortTransport {
  constructor(link, id) {
    this.link = link;
    this.id = id;
    this.state = 'connecting';
    this.onmessage = () => {};
    this.onstatechange = () => {};
  }

  send(text) {
    if (this.state === 'open') this.link.post({id: this.id, message: text});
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
