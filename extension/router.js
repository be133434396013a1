// The service worker's switchboard: one native port to `hangul-engine
// native-host`, shared by every frame of every tab, and the engine
// instances of each frame routed over it by number. No chrome.* in here:
// the worker passes its APIs in, and tests pass fakes.
//
// A frame speaks over a runtime port (see frame_link.js):
//   frame -> worker  {open: ID}          a new instance, frame-local ID
//                    {id: ID, message}   a request text for it
//                    {close: ID}         the instance is done
//                    {hangul, site}      the person switched Hangul/Latin
//                                        in this frame (`initial`: the
//                                        state a frame starts in)
//   worker -> frame  {id: ID, state}     'open' (a fresh engine instance
//                                        answers), 'closed' (it went) or
//                                        'released' (let go to make room:
//                                        ask again when needed)
//                    {id: ID, message}   a reply text, in order
//                    {tabHangul}         the tab's Hangul/Latin state
//
// Room: the host makes a bounded number of instances, and every page of
// every tab shares them. A frame asks for one only when the person types
// (frame_link.js); beyond the quota of its frame or its tab, or of the
// whole host, the least recently used instance of that frame, that tab
// or anywhere is let go first, so a frame is never refused, and a tab
// that hoards instances loses its own oldest ones, never the one a person
// is typing in elsewhere.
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
// next key typed in Hangul starts it again.

export const kHostName = 'hangul_engine.native_host';
// A host that failed to start is tried again no sooner than this.
export const kRetryDelayMs = 2000;
export const kIdleMs = 5 * 60 * 1000;
// Instances at once: the host's own limit is 256.
export const kMaxInstances = 192;
export const kTabQuota = 16;
export const kFrameQuota = 4;
// The instance that probes a newly started host; frames never get it.
const kProbeInstance = 0;
const kProbe = JSON.stringify({app: 'probe', text: '', num: 0});
// The host's error in the place of a reply the browser would refuse.
const kReplyTooLong = 'Reply is longer than 1 MiB';

export class NativeRouter {
  // `connectNative()` returns a port as chrome.runtime.connectNative
  // does; `lastError()` reads chrome.runtime.lastError's message;
  // `onstatus({state, error})` is called on every change.
  // `onmode(tab, hangul, site, initial)` is called when a frame tells its
  // tab's Hangul/Latin state. Quotas may be given for tests.
  constructor({
    connectNative,
    lastError = () => '',
    onstatus = () => {},
    onmode = () => {},
    now = () => Date.now(),
    idleMs = kIdleMs,
    maxInstances = kMaxInstances,
    tabQuota = kTabQuota,
    frameQuota = kFrameQuota,
  }) {
    this.connectNative = connectNative;
    this.onmode = onmode;
    this.maxInstances = maxInstances;
    this.tabQuota = tabQuota;
    this.frameQuota = frameQuota;
    // tab id -> Hangul (true) or Latin, as last told by one of its frames.
    this.tabModes = new Map();
    this.idleMs = idleMs;
    this.idleTimer = 0;
    this.lastError = lastError;
    this.onstatus = onstatus;
    this.now = now;
    this.status = {state: 'idle', error: ''};
    this.native = null;
    this.failedAt = -Infinity;
    this.nextInstance = kProbeInstance + 1;
    // instance number -> {frame, id, requests sent, usedAt}, in the order
    // of last use (least recent first), and each frame's id -> number.
    this.instances = new Map();
    this.frames = new Set();
  }

  // A content script's port. Its instances end with it.
  addFrame(port) {
    const sender = port.sender || {};
    const frame = {port, ids: new Map(), tab: sender.tab?.id ?? -1};
    this.frames.add(frame);
    this.post(frame, {host: {...this.status}});
    if (this.tabModes.has(frame.tab)) {
      this.post(frame, {tabHangul: this.tabModes.get(frame.tab)});
    }
    port.onMessage.addListener((message) => this.fromFrame(frame, message));
    port.onDisconnect.addListener(() => {
      this.frames.delete(frame);
      for (const id of [...frame.ids.keys()]) this.closeInstance(frame, id);
    });
  }

  // Starts the host if it is not running and a retry is due. Resolves
  // with the status once the host answered or failed.
  ensureHost({force = false} = {}) {
    if (
      !this.native &&
      (force || this.now() - this.failedAt >= kRetryDelayMs)
    ) {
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
    } else if (
      Number.isInteger(message.id) &&
      typeof message.message === 'string'
    ) {
      const number = frame.ids.get(message.id);
      // A request for an instance that is not open is dropped, as a
      // transport may drop what is sent while it is not open.
      if (number !== undefined && this.status.state === 'ok') {
        const instance = this.instances.get(number);
        instance.requests++;
        this.touch(number, instance);
        this.native.postMessage({instance: number, message: message.message});
      }
    } else if (typeof message.hangul === 'boolean') {
      this.setTabMode(
        frame,
        message.hangul,
        String(message.site ?? ''),
        Boolean(message.initial),
      );
    }
  }

  // A tab's Hangul/Latin state, told by one of its frames: its other
  // frames follow. A frame's `initial` state holds only for a tab that
  // has none yet.
  setTabMode(frame, hangul, site, initial) {
    if (initial && this.tabModes.has(frame.tab)) return;
    this.tabModes.set(frame.tab, hangul);
    this.onmode(frame.tab, hangul, site, initial);
    for (const other of this.frames) {
      if (other !== frame && other.tab === frame.tab) {
        this.post(other, {tabHangul: hangul});
      }
    }
  }

  forgetTab(tab) {
    this.tabModes.delete(tab);
  }

  // Moves an instance to the most recently used end.
  touch(number, instance) {
    instance.usedAt = this.now();
    this.instances.delete(number);
    this.instances.set(number, instance);
  }

  // Makes room for one more instance of `frame`: within its frame's
  // quota, its tab's and the host's, letting go of the least recently
  // used instance of each that is full.
  makeRoom(frame) {
    const scopes = [
      [this.frameQuota, (i) => i.frame === frame],
      [this.tabQuota, (i) => i.frame.tab === frame.tab],
      [this.maxInstances, () => true],
    ];
    for (const [quota, within] of scopes) {
      let count = 0;
      let oldest = null;
      for (const entry of this.instances) {
        if (!within(entry[1])) continue;
        count++;
        oldest ??= entry;
      }
      if (count >= quota && oldest) this.release(...oldest);
    }
  }

  // Lets go of an instance to make room; its frame asks again when it
  // needs one.
  release(number, {frame, id}) {
    frame.ids.delete(id);
    this.instances.delete(number);
    if (this.native && this.status.state === 'ok') {
      this.native.postMessage({instance: number, close: true});
    }
    this.post(frame, {id, state: 'released'});
  }

  openInstance(frame, id) {
    if (frame.ids.has(id)) return;
    clearTimeout(this.idleTimer);
    this.makeRoom(frame);
    const number = this.nextInstance++;
    frame.ids.set(id, number);
    this.instances.set(number, {frame, id, requests: 0, usedAt: this.now()});
    if (this.status.state === 'ok') {
      this.post(frame, {id, state: 'open'});
      return;
    }
    // It stays 'connecting' until the host answers the probe.
    if (this.status.state === 'unavailable')
      this.post(frame, {id, state: 'closed'});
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
      this.failed(String((error && error.message) || error));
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
    if (
      message.instance === kProbeInstance &&
      this.status.state === 'starting'
    ) {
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
      this.instances.set(fresh, {frame, id, requests: 0, usedAt: this.now()});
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
