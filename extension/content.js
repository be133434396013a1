// Content scripts are classic scripts: this one loads the module that does
// the work, in the same isolated world, from the extension's own files.
import(chrome.runtime.getURL('content_main.js'))
    .then((module) => module.start())
    .catch((error) => console.warn('Hangul input:', error));
