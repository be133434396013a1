// The service worker's switchboard: one native port to `hangul-engine
// native-host`, shared by every frame of every tab, and the engine
// instances of each frame routed over it by number. No chrome.* in here:
// the worker passes its APIs in, and tests pass fakes.
//
// A frame speaks over a runtime port (see frame_link.js):
//   frame -> worker  {open: ID}          a new instance, frame-local ID
//                    {id: ID, message}   a request text for it
//                    {close: ID}         the instance is done
//   worker -> frame  {id: ID, state}     'open' (a fresh engine instance
//                                        answers) or 'closed' (it went)
//                    {id: ID, message}   a reply text, in order
//
// Host states, kept where the popup reads them (`onstatus`):
//   'idle'         not running: not needed yet, or let go when idle
//   'starting'     the host was started and has not yet answered
//   'ok'           it answered a probe
//   'unavailable'  it could not be started or died before answering
//                  (not installed, a bad manifest, a broken program)
// A host that dies after answering is started again at once, and every
// open instance is closed and then opened afresh on the new one. A host
// with no instance for kIdleMs is let go, to give its memory back; the
// next field to be focused starts it again.

export const kHostName = 'hangul_engine.native_host';
// A host that failed to start is tried again no sooner than this.
export const kRetryDelayMs = 2000;
export const kIdleMs = 5 * 60 * 1000;
// The instance that probes a newly started host; frames never get it.
const kProbeInstance = 0;
const kProbe = JSON.stringify({app: 'probe', text: '', num: 0});
// The host's error in the place of a reply the browser would refuse.
const kReplyTooLong = 'Reply is longer than 1 MiB';

export class NativeRouter {
  // `connectNative()` returns a port as chrome.runtime.connectNative
  // does; `lastError()` reads chrome.runtime.lastError's message;
  // `onstatus({state, error})` is called on every change.
  constructor({connectNative, lastError = () => '', onstatus = () => {},
               now = () => Date.now(), idleMs = kIdleMs}) {
    this.connectNative = connectNative;
    this.idleMs = idleMs;
    this.idleTimer = 0;
    this.lastError = lastError;
    this.onstatus = onstatus;
    this.now = now;
    this.status = {state: 'idle', error: ''};
    this.native = null;
    this.failedAt = -Infinity;
    this.nextInstance = kProbeInstance + 1;
    // instance number -> {frame, id, requests sent}, and each frame's
    // id -> number.
    this.instances = new Map();
    this.frames = new Set();
  }

  // A content script's port. Its instances end with it.
  addFrame(port) {
    const frame = {port, ids: new Map()};
    this.frames.add(frame);
    this.post(frame, {host: {...this.status}});
    port.onMessage.addListener((message) => this.fromFrame(frame, message));
    port.onDisconnect.addListener(() => {
      this.frames.delete(frame);
      for (const id of [...frame.ids.keys()]) this.closeInstance(frame, id);
    });
  }

  // Starts the host if it is not running and a retry is due. Resolves
  // with the status once the host answered or failed.
  ensureHost({force = false} = {}) {
    if (!this.native && (force || this.now() - this.failedAt >= kRetryDelayMs)) {
      this.start();
    }
    return this.settled();
  }

  settled() {
    if (this.status.state !== 'starting') return Promise.resolve(this.status);
    return new Promise((resolve) => {
      (this.waiters ||= []).push(resolve);
    });
  }

  fromFrame(frame, message) {
    if (typeof message !== 'object' || message === null) return;
    if (Number.isInteger(message.open)) {
      this.openInstance(frame, message.open);
    } else if (Number.isInteger(message.close)) {
      this.closeInstance(frame, message.close);
    } else if (Number.isInteger(message.id) && typeof message.message === 'string') {
      const number = frame.ids.get(message.id);
      // A request for an instance that is not open is dropped, as a
      // transport may drop what is sent while it is not open.
      if (number !== undefined && this.status.state === 'ok') {
        this.instances.get(number).requests++;
        this.native.postMessage({instance: number, message: message.message});
      }
    }
  }

  openInstance(frame, id) {
    if (frame.ids.has(id)) return;
    clearTimeout(this.idleTimer);
    const number = this.nextInstance++;
    frame.ids.set(id, number);
    this.instances.set(number, {frame, id, requests: 0});
    if (this.status.state === 'ok') {
      this.post(frame, {id, state: 'open'});
      return;
    }
    // It stays 'connecting' until the host answers the probe.
    if (this.status.state === 'unavailable') this.post(frame, {id, state: 'closed'});
    this.ensureHost();
  }

  closeInstance(frame, id) {
    const number = frame.ids.get(id);
    if (number === undefined) return;
    frame.ids.delete(id);
    this.instances.delete(number);
    if (this.native && this.status.state === 'ok') {
      this.native.postMessage({instance: number, close: true});
    }
    if (this.instances.size === 0 && this.native) {
      clearTimeout(this.idleTimer);
      this.idleTimer = setTimeout(() => this.stopIdleHost(), this.idleMs);
    }
  }

  stopIdleHost() {
    if (this.instances.size || !this.native) return;
    const port = this.native;
    this.native = null;
    port.disconnect();
    this.setStatus('idle', '');
  }

  start() {
    let port;
    try {
      port = this.connectNative(kHostName);
    } catch (error) {
      this.failed(String(error && error.message || error));
      return;
    }
    this.native = port;
    this.setStatus('starting', '');
    port.onMessage.addListener((message) => {
      if (this.native === port) this.fromHost(message);
    });
    port.onDisconnect.addListener(() => {
      if (this.native !== port) return;
      this.native = null;
      const error = this.lastError() || 'the native host exited';
      if (this.status.state === 'ok') {
        this.lost(error);
      } else {
        this.failed(error);
      }
    });
    port.postMessage({instance: kProbeInstance, message: kProbe});
  }

  fromHost(message) {
    if (!message || typeof message !== 'object') return;
    if (message.instance === kProbeInstance && this.status.state === 'starting') {
      this.native.postMessage({instance: kProbeInstance, close: true});
      this.setStatus('ok', '');
      // Every instance waiting for the host gets a fresh engine instance.
      for (const [, {frame, id}] of this.instances) {
        this.post(frame, {id, state: 'open'});
      }
      return;
    }
    const target = this.instances.get(message.instance);
    if (!target) return;
    if (typeof message.message === 'string') {
      this.post(target.frame, {id: target.id, message: message.message});
    } else if (message.error === kReplyTooLong) {
      // In the place of a reply: the front end pairs each request with one
      // reply, so it gets one.
      this.post(target.frame, {
        id: target.id,
        message: JSON.stringify(['ERROR', message.error]),
      });
    } else if (typeof message.error === 'string') {
      // The instance could not be made (too many of them, say): it is
      // closed for its frame, whose next field asks again.
      console.warn(`Hangul: instance ${message.instance}: ${message.error}`);
      const {frame, id} = target;
      frame.ids.delete(id);
      this.instances.delete(message.instance);
      this.post(frame, {id, state: 'closed'});
    }
  }

  // The host died after it had answered: its instances are gone.
  lost(error) {
    console.warn(`Hangul: the native host went (${error}); starting it again`);
    for (const [number, {frame, id}] of [...this.instances]) {
      // A new number for the new host's instance: a late message of the
      // old one can never be taken for the new one's.
      this.instances.delete(number);
      const fresh = this.nextInstance++;
      frame.ids.set(id, fresh);
      this.instances.set(fresh, {frame, id, requests: 0});
      this.post(frame, {id, state: 'closed'});
    }
    this.start();
  }

  failed(error) {
    this.failedAt = this.now();
    this.native = null;
    this.setStatus('unavailable', error);
  }

  setStatus(state, error) {
    this.status = {state, error};
    this.onstatus({...this.status});
    for (const frame of this.frames) this.post(frame, {host: {...this.status}});
    if (state !== 'starting' && this.waiters) {
      for (const resolve of this.waiters.splice(0)) resolve({...this.status});
    }
  }

  post(frame, message) {
    try {
      frame.port.postMessage(message);
    } catch {
      // The frame went; its onDisconnect cleans up.
    }
  }
}
