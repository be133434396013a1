// The input method on a page: the front-end library of ime/ attached to
// the focused editable field of this frame, in Latin mode until the person
// toggles Hangul (Shift+Space or the Hangul key) for that field.
//
// One field of a frame is attached at a time; a field's Hangul/Latin
// choice is remembered while the page lives. Nothing happens on a page
// where the extension is off, and fields that are not editable (password
// fields among them) are never touched.
import {attach} from './ime/ime.js';
import {ChromeStorage} from './ime/storage.js';
import {FrameLink} from './frame_link.js';
import {isActiveOn, readSettings, siteOf} from './settings.js';
import {Notice} from './notice.js';

const kTextTypes = new Set(['text', 'search', 'url', 'tel', 'email', '']);

// The editable element an event's target is in, or null.
function editableOf(target) {
  if (!(target instanceof Element)) return null;
  // An editor that takes text through an EditContext (Monaco).
  if (target.editContext) return target;
  if (target instanceof HTMLTextAreaElement) {
    return target.readOnly || target.disabled ? null : target;
  }
  if (target instanceof HTMLInputElement) {
    const type = (target.getAttribute('type') || '').toLowerCase();
    return kTextTypes.has(type) && !target.readOnly && !target.disabled
        ? target : null;
  }
  if (target.isContentEditable) {
    // The editing host: the outermost contenteditable element.
    let host = target;
    while (host.parentElement && host.parentElement.isContentEditable) {
      host = host.parentElement;
    }
    return host;
  }
  return null;
}

class PageInputMethod {
  constructor(settings) {
    this.settings = settings;
    this.site = siteOf(location);
    this.link = new FrameLink(() => chrome.runtime.connect({name: 'hangul-ime'}));
    this.link.onhost = (status) => this.onHost(status);
    this.hostState = 'starting';
    this.notice = new Notice();
    // The person's dictionary (learned picks, own words) is the
    // extension's, one for every page: in the page's own storage, each site
    // would learn apart and could read what was learned.
    this.storage = new ChromeStorage();
    this.element = null;
    this.controller = null;
    this.hangulOf = new WeakMap();
    document.addEventListener('focusin', (event) => this.onFocus(event), true);
    chrome.storage.onChanged.addListener((changes, area) => {
      if (area === 'local') this.onSettings(changes);
    });
    // A field focused before this script ran. (A document's active element
    // is its body when nothing has the focus, and a body can be editable.)
    if (document.hasFocus()) {
      this.onFocus({composedPath: () => [deepActiveElement()]});
    }
  }

  get active() { return isActiveOn(this.settings, this.site); }

  onFocus(event) {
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
        hangul: this.hangulOf.get(element) ?? false,
        // Key events that page scripts dispatch are theirs to handle: only
        // the person's keys reach the engine.
        trustedKeysOnly: true,
        storage: this.storage,
      });
    } catch {
      transport.close();
      return;  // a kind of field the library does not handle
    }
    this.element = element;
    this.controller = controller;
    controller.addEventListener('statechange', ({detail}) => {
      this.hangulOf.set(element, detail.hangul);
      if (detail.hangul && this.hostState === 'unavailable') {
        // Without the engine, keys go in as typed: say why, once per turn.
        this.notice.show(element,
            '한글 입력기 엔진이 없습니다: 라틴 문자로 입력합니다. ' +
            'The Korean engine is not available (see the extension popup); ' +
            'typing goes on in Latin.');
        controller.setHangul(false);
        // Meanwhile the worker tries the host again, if a retry is due.
        chrome.runtime.sendMessage({type: 'host-status'}).catch(() => {});
      }
    });
    controller.addEventListener('notice', ({detail}) => {
      this.notice.show(element, detail.message);
    });
  }

  onHost(status) {
    this.hostState = status.state;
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

  detach() {
    if (!this.controller) return;
    this.controller.detach();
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
