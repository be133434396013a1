// The input method on a page: the front-end library of ime/ attached to
// the focused editable field of this frame, in the tab's Hangul/Latin
// state, which the person's switch in any of its fields and frames sets,
// and which the tab's site starts in next time (settings.js).
//
// One field of a frame is attached at a time. Attaching costs nothing:
// an engine instance is asked for only when the person types in Hangul
// (frame_link.js). Nothing happens on a page where the extension is off,
// and fields that are not editable, or hold a password or a one-time code
// (or come to), are never touched: their keys stay plain and reach no
// engine.
import {attach} from './ime/ime.js';
import {ChromeStorage} from './ime/storage.js';
import {FrameLink} from './frame_link.js';
import {isActiveOn, readSettings, siteOf, startsInHangul} from './settings.js';
import {Notice} from './notice.js';
import {hostMissingNotice, welcomeOnce} from './first_run.js';

const kTextTypes = new Set(['text', 'search', 'url', 'tel', 'email', '']);
// Autocomplete tokens of secrets: such a field is a password field.
const kSecretTokens = new Set([
  'current-password',
  'new-password',
  'one-time-code',
]);

// Whether `element` holds a secret: a password field, or one the page
// marks as taking a password or a one-time code.
export function isSecret(element) {
  if (element instanceof HTMLInputElement && element.type === 'password')
    return true;
  const tokens = (element.getAttribute('autocomplete') || '')
    .toLowerCase()
    .split(/\s+/);
  return tokens.some((token) => kSecretTokens.has(token));
}

// The editable element an event's target is in, or null.
function editableOf(target) {
  if (!(target instanceof Element) || isSecret(target)) return null;
  // An editor that takes text through an EditContext (Monaco).
  if (target.editContext) return target;
  if (target instanceof HTMLTextAreaElement) {
    return target.readOnly || target.disabled ? null : target;
  }
  if (target instanceof HTMLInputElement) {
    const type = (target.getAttribute('type') || '').toLowerCase();
    return kTextTypes.has(type) && !target.readOnly && !target.disabled
      ? target
      : null;
  }
  if (target.isContentEditable) {
    // The editing host: the outermost contenteditable element.
    let host = target;
    while (host.parentElement && host.parentElement.isContentEditable) {
      host = host.parentElement;
    }
    return isSecret(host) ? null : host;
  }
  return null;
}

class PageInputMethod {
  constructor(settings) {
    this.settings = settings;
    this.site = siteOf(location);
    this.link = new FrameLink(() =>
      chrome.runtime.connect({name: 'hangul-ime'}),
    );
    this.link.onhost = (status) => this.onHost(status);
    this.hostState = 'starting';
    this.hostError = '';
    this.notice = new Notice();
    // The person's dictionary (learned picks, own words) is the
    // extension's, one for every page: in the page's own storage, each site
    // would learn apart and could read what was learned.
    this.storage = new ChromeStorage();
    this.element = null;
    this.controller = null;
    // The tab's state as this frame knows it.
    this.hangul = startsInHangul(settings, this.site);
    this.told = false;
    this.link.onmode = (hangul) => this.onMode(hangul);
    // A field that becomes a password field is let go at once.
    this.watcher = new MutationObserver(() => this.checkField());
    document.addEventListener('focusin', (event) => this.onFocus(event), true);
    // Before the library's listeners on the field: a field removed from
    // the page, or turned into a password field, gets no more keys.
    window.addEventListener('keydown', () => this.checkField(), true);
    // The popup asks the top frame for its tab's site and state.
    chrome.runtime.onMessage.addListener((message, sender, reply) => {
      if (sender.id !== chrome.runtime.id || message?.type !== 'tab-site') {
        return false;
      }
      reply({site: this.site, hangul: this.hangul});
      return false;
    });
    chrome.storage.onChanged.addListener((changes, area) => {
      if (area === 'local') this.onSettings(changes);
    });
    // A field focused before this script ran. (A document's active element
    // is its body when nothing has the focus, and a body can be editable.)
    if (document.hasFocus()) {
      this.onFocus({composedPath: () => [deepActiveElement()]});
    }
  }

  get active() {
    return isActiveOn(this.settings, this.site);
  }

  // Lets go of the attached field if it left the page or holds a secret
  // now: what it has stays as it is, and nothing more is sent for it.
  checkField() {
    if (this.element && (!this.element.isConnected || isSecret(this.element))) {
      // The syllable in progress is dropped: nothing goes into a secret.
      this.detach({discard: true});
    }
  }

  onFocus(event) {
    this.checkField();
    if (!this.active) return;
    const element = editableOf(event.composedPath()[0]);
    if (!element || element === this.element) return;
    this.detach();
    const transport = this.link.transport();
    let controller;
    try {
      controller = attach(element, {
        transport,
        layout: this.settings.layout,
        hangul: this.hangul,
        // Key events that page scripts dispatch are theirs to handle: only
        // the person's keys reach the engine.
        trustedKeysOnly: true,
        storage: this.storage,
      });
    } catch {
      transport.close();
      return; // a kind of field the library does not handle
    }
    this.element = element;
    this.controller = controller;
    this.watcher.observe(element, {
      attributes: true,
      attributeFilter: ['type', 'autocomplete'],
    });
    if (!this.told) {
      // The toolbar button shows the tab's state from its first field on.
      this.told = true;
      this.link.tellMode(this.hangul, this.site, true);
    }
    controller.addEventListener('statechange', ({detail}) => {
      if (detail.hangul !== this.hangul) {
        // The person's switch (a page's keys switch nothing): for every
        // field and frame of the tab, and the site's next visit.
        this.hangul = detail.hangul;
        this.link.tellMode(this.hangul, this.site);
      }
      if (detail.hangul && this.hostState === 'unavailable') {
        this.fallBackToLatin();
        // Meanwhile the worker tries the host again, if a retry is due.
        chrome.runtime.sendMessage({type: 'host-status'}).catch(() => {});
      }
    });
    controller.addEventListener('notice', ({detail}) => {
      this.notice.show(element, detail.message);
    });
    welcomeOnce((text) => {
      if (this.element === element) this.notice.show(element, text);
    }).catch(() => {});
  }

  // The tab's state, switched in another of its frames.
  onMode(hangul) {
    this.hangul = hangul;
    if (this.controller && this.controller.state.hangul !== hangul) {
      this.controller.setHangul(hangul);
    }
  }

  onHost(status) {
    this.hostState = status.state;
    this.hostError = status.error || '';
    // Found missing while the person types in Hangul.
    if (status.state === 'unavailable' && this.controller?.state.hangul) {
      this.fallBackToLatin();
    }
  }

  // Without the engine, keys go in as typed: say why, once per turn.
  fallBackToLatin() {
    this.notice.show(this.element, hostMissingNotice(this.hostError));
    this.hangul = false;
    this.controller.setHangul(false);
  }

  onSettings(changes) {
    for (const [key, {newValue}] of Object.entries(changes)) {
      if (key in this.settings && newValue !== undefined) {
        this.settings[key] = newValue;
      }
    }
    if (!this.active) {
      this.detach();
      return;
    }
    if ('layout' in changes && this.controller) {
      this.controller.setLayout(this.settings.layout);
    }
  }

  detach(options) {
    if (!this.controller) return;
    this.watcher.disconnect();
    this.controller.detach(options);
    this.controller = null;
    this.element = null;
  }
}

function deepActiveElement() {
  let element = document.activeElement;
  while (element && element.shadowRoot && element.shadowRoot.activeElement) {
    element = element.shadowRoot.activeElement;
  }
  return element;
}

export async function start() {
  const settings = await readSettings();
  // Exposed to the extension's own tests through the isolated world only.
  globalThis.hangulPageInputMethod = new PageInputMethod(settings);
}
