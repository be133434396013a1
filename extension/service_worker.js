// The extension's service worker: the one native port to the engine, the
// host's status for the popup (kept in chrome.storage.session), and each
// tab's Hangul/Latin state: shown on the toolbar button and remembered
// for the tab's site (settings.js).
import {NativeRouter} from './router.js';
import {rememberSite} from './settings.js';

const router = new NativeRouter({
  connectNative: (name) => chrome.runtime.connectNative(name),
  lastError: () => chrome.runtime.lastError?.message || '',
  onstatus: (status) => {
    chrome.storage.session.set({hostStatus: {...status, at: Date.now()}});
  },
  onmode: (tab, hangul, site, initial) => {
    showMode(tab, hangul);
    chrome.storage.session.set({tabModes: Object.fromEntries(router.tabModes)});
    if (!initial && site) rememberSite(site, hangul);
  },
});

function showMode(tab, hangul) {
  if (tab < 0) return;
  chrome.action
    .setBadgeText({tabId: tab, text: hangul ? '한' : 'A'})
    .catch(() => {}); // the tab went meanwhile
  chrome.action
    .setBadgeBackgroundColor({
      tabId: tab,
      color: hangul ? '#2457d6' : '#5f6b7d',
    })
    .catch(() => {});
}

// The tabs' states outlive this worker, which the browser stops when idle.
chrome.storage.session.get('tabModes').then(({tabModes = {}}) => {
  for (const [tab, hangul] of Object.entries(tabModes)) {
    if (!router.tabModes.has(Number(tab)))
      router.tabModes.set(Number(tab), hangul);
  }
});

chrome.tabs.onRemoved.addListener((tab) => {
  router.forgetTab(tab);
  chrome.storage.session.set({tabModes: Object.fromEntries(router.tabModes)});
});

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== 'hangul-ime' || !port.sender?.tab) return;
  router.addFrame(port);
});

// The popup asks for the host's status (`retry` starts a host that
// failed, at once).
chrome.runtime.onMessage.addListener((message, sender, reply) => {
  if (sender.id !== chrome.runtime.id) return false;
  // Content scripts ask too (the host is tried again if a retry is due);
  // only the popup, in no tab, forces one.
  const popup = !sender.tab;
  if (message?.type === 'host-status') {
    router.ensureHost({force: popup && Boolean(message.retry)}).then(reply);
    return true;
  }
  return false;
});

// Test and debugging hook, reachable only from the extension's own
// contexts: the router's view of the host.
globalThis.hangulRouter = router;
