// The base of the library's objects that send events (a controller, a
// dictionary): the platform's EventTarget, held rather than extended. In
// an extension's content script on Firefox, a class that extends the
// page's EventTarget makes instances without the subclass's methods.
// Listeners see the event as usual; its `target` is the held EventTarget.
export class Emitter {
  #events = new EventTarget();

  addEventListener(type, listener, options) {
    this.#events.addEventListener(type, listener, options);
  }

  removeEventListener(type, listener, options) {
    this.#events.removeEventListener(type, listener, options);
  }

  dispatchEvent(event) {
    return this.#events.dispatchEvent(event);
  }
}
