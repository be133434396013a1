// Keys reach the input method before the page's own handlers: one listener
// per window, in the capture phase, registered when this module is first
// evaluated (a page importing the library early, an extension's content
// script at document_start). Each keydown and keyup goes to the controller
// whose field holds the event's target; a key the controller consumes
// stops there, so that no editor, shortcut or autocomplete of the page
// acts on it too.
//
// A controller registers {element, keydown(event), keyup(event)}; its
// handlers return true to consume the event. Events the library dispatches
// itself (keys done again in turn, the "Process" keys editors look for)
// pass untouched.

const gControllers = new Map(); // element -> controller
const gOwnEvents = new WeakSet();
const gSeen = new WeakSet();
const gWindows = new WeakSet();

// The controller of the innermost field that holds the event's target
// (through open shadow roots too), or null.
function controllerOf(event) {
  if (gControllers.size === 0) return null;
  for (const node of event.composedPath()) {
    const controller = gControllers.get(node);
    if (controller) return controller;
  }
  return null;
}

// Routes one key event; true when a controller consumed it. Safe to call
// twice for one event (an extension's early listener and this module's
// own): the second call does nothing.
export function routeKey(event) {
  if (gSeen.has(event) || gOwnEvents.has(event)) return false;
  const controller = controllerOf(event);
  if (!controller) return false;
  gSeen.add(event);
  const consumed =
    event.type === 'keydown'
      ? controller.keydown(event)
      : controller.keyup(event);
  if (consumed) {
    event.stopImmediatePropagation();
    event.preventDefault();
  }
  return consumed;
}

// Listens on `target` (a window, or a shadow root whose inside a window's
// listener cannot see), once.
export function listenKeys(target = globalThis) {
  if (!target?.addEventListener || gWindows.has(target)) return;
  gWindows.add(target);
  for (const type of ['keydown', 'keyup']) {
    target.addEventListener(type, routeKey, {capture: true});
  }
}

export function addController(controller) {
  listenKeys();
  const root = controller.element.getRootNode();
  if (root instanceof ShadowRoot) listenKeys(root);
  gControllers.set(controller.element, controller);
}

export function removeController(controller) {
  if (gControllers.get(controller.element) === controller) {
    gControllers.delete(controller.element);
  }
}

// Marks an event the library dispatches, so that routeKey lets it pass.
export function ownEvent(event) {
  gOwnEvents.add(event);
  return event;
}

// A key event of the library's own (ownEvent) like the key event `source`
// (its code, location, modifiers and repeat), with `key`, `isComposing`,
// and `keyCode` and `which`, which older editors read. These go in the
// event's init, which Chromium and Firefox take: a property set on the
// event afterwards would be seen by this script's world only, not by the
// page's when this runs as an extension's content script.
export function ownKeyEvent(type, source, {key, keyCode, isComposing = false}) {
  const event = new KeyboardEvent(type, {
    key,
    code: source.code,
    location: source.location,
    shiftKey: source.shiftKey,
    ctrlKey: source.ctrlKey,
    altKey: source.altKey,
    metaKey: source.metaKey,
    repeat: source.repeat,
    isComposing,
    keyCode,
    which: keyCode,
    bubbles: true,
    cancelable: true,
    composed: true,
  });
  if (event.keyCode !== keyCode) {
    for (const name of ['keyCode', 'which']) {
      Object.defineProperty(event, name, {value: keyCode});
    }
  }
  return ownEvent(event);
}

listenKeys();
