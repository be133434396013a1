// The extension's service worker: the one native port to the engine, and
// the host's status for the popup (kept in chrome.storage.session).
import {NativeRouter} from './router.js';

const router = new NativeRouter({
  connectNative: (name) => chrome.runtime.connectNative(name),
  lastError: () => chrome.runtime.lastError?.message || '',
  onstatus: (status) => {
    chrome.storage.session.set({hostStatus: {...status, at: Date.now()}});
  },
});

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== 'hangul-ime' || !port.sender?.tab) return;
  router.addFrame(port);
});

// The popup asks for the host's status; `retry` starts a host that
// failed, at once.
chrome.runtime.onMessage.addListener((message, sender, reply) => {
  if (sender.id !== chrome.runtime.id || message?.type !== 'host-status') {
    return false;
  }
  router.ensureHost({force: Boolean(message.retry)}).then(reply);
  return true;
});

// Test and debugging hook, reachable only from the extension's own
// contexts: the router's view of the host.
globalThis.hangulRouter = router;
