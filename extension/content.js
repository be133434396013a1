// Content scripts are classic scripts: this one loads the module that does
// the work, in the same isolated world, from the extension's own files.
// It runs at document_start, before any script of the page, so that its key
// listeners come first: the keys the input method takes never reach the
// page's handlers (see ime/key_router.js).
let routeKey = null;
for (const type of ['keydown', 'keyup']) {
  window.addEventListener(type, (event) => routeKey?.(event), true);
}
import(chrome.runtime.getURL('ime/key_router.js'))
  .then((module) => {
    routeKey = module.routeKey;
  })
  .then(() => import(chrome.runtime.getURL('content_main.js')))
  .then((module) => module.start())
  .catch((error) => console.warn('Hangul input:', error));
