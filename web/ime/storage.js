// Where the person's dictionary is kept: one small interface, three
// implementations. A page keeps it in IndexedDB; a browser extension
// passes a ChromeStorage (chrome.storage.local) to attach(); MemoryStorage
// keeps nothing across reloads (tests, and pages where IndexedDB is off).
//
// The interface, all asynchronous (each call returns a promise):
//
//   storage.getAll()             resolves with every record as an array
//                                of [key, value]; key a string, value a
//                                structured-clonable plain object
//   storage.write(puts, deletes) puts [key, value] pairs and deletes keys;
//                                writes apply in the order they were made
//   storage.clear()              deletes every record
//
// A storage may also offer `onchange`: set by the dictionary, called when
// the records may have changed elsewhere (another tab, the extension's
// options page), so that it reads them again. A call for a write of its
// own is harmless. A storage that can tell which records changed passes
// their keys, and offers getSome(keys), which resolves with those of them
// that exist, as getAll() does: only they are read again.

export class MemoryStorage {
  constructor() {
    this.records = new Map();
  }

  async getAll() {
    return [...this.records].map(([key, value]) => [
      key,
      structuredClone(value),
    ]);
  }

  async write(puts, deletes = []) {
    for (const key of deletes) this.records.delete(key);
    for (const [key, value] of puts)
      this.records.set(key, structuredClone(value));
  }

  async clear() {
    this.records.clear();
  }
}

const kDatabase = 'hangul-ime';
const kStore = 'dictionary';

function settle(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// IndexedDB of the page's origin: database "hangul-ime", object store
// "dictionary". Tabs of one origin share it, and each tells the others
// of its writes (BroadcastChannel).
export class IndexedDBStorage {
  constructor(name = kDatabase) {
    this.name = name;
    this.database = null;
    this.onchange = null;
    if (typeof BroadcastChannel === 'function') {
      this.channel = new BroadcastChannel(`${name}.${kStore}`);
      this.channel.onmessage = () => this.onchange && this.onchange();
    }
  }

  open() {
    if (!this.database) {
      const request = indexedDB.open(this.name, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(kStore);
      this.database = settle(request).then((database) => {
        // Another tab upgrading the database needs this one closed.
        database.onversionchange = () => {
          database.close();
          this.database = null;
        };
        return database;
      });
      this.database.catch(() => {
        this.database = null;
      });
    }
    return this.database;
  }

  async transaction(mode, job) {
    const database = await this.open();
    const transaction = database.transaction(kStore, mode);
    const result = job(transaction.objectStore(kStore));
    await new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () =>
        reject(transaction.error || new Error('storage write aborted'));
    });
    return result;
  }

  async getAll() {
    let keys;
    let values;
    await this.transaction('readonly', (store) => {
      settle(store.getAllKeys()).then((result) => {
        keys = result;
      });
      settle(store.getAll()).then((result) => {
        values = result;
      });
    });
    return keys.map((key, k) => [key, values[k]]);
  }

  async write(puts, deletes = []) {
    await this.transaction('readwrite', (store) => {
      for (const key of deletes) store.delete(key);
      for (const [key, value] of puts) store.put(value, key);
    });
    this.channel?.postMessage('changed');
  }

  async clear() {
    await this.transaction('readwrite', (store) => store.clear());
    this.channel?.postMessage('changed');
  }
}

// chrome.storage.local of an extension (shared by its pages, its service
// worker and its content scripts), each record under `prefix` + key so
// that the extension's other settings stay apart.
export class ChromeStorage {
  constructor(
    area = globalThis.chrome?.storage?.local,
    prefix = 'hangul-ime.dictionary:',
  ) {
    if (!area)
      throw new TypeError('ChromeStorage: no chrome.storage.local here');
    this.area = area;
    this.prefix = prefix;
    this.onchange = null;
    const changed = globalThis.chrome?.storage?.onChanged;
    changed?.addListener((changes, areaName) => {
      if (areaName !== 'local' || !this.onchange) return;
      const keys = Object.keys(changes)
        .filter((key) => key.startsWith(this.prefix))
        .map((key) => key.slice(this.prefix.length));
      if (keys.length) this.onchange(keys);
    });
  }

  async getAll() {
    return this.ours(await this.area.get(null));
  }

  async getSome(keys) {
    return this.ours(await this.area.get(keys.map((key) => this.prefix + key)));
  }

  // The records of `items` under the prefix, as [key, value].
  ours(items) {
    return Object.entries(items)
      .filter(([key]) => key.startsWith(this.prefix))
      .map(([key, value]) => [key.slice(this.prefix.length), value]);
  }

  async write(puts, deletes = []) {
    if (deletes.length) {
      await this.area.remove(deletes.map((key) => this.prefix + key));
    }
    if (puts.length) {
      await this.area.set(
        Object.fromEntries(
          puts.map(([key, value]) => [this.prefix + key, value]),
        ),
      );
    }
  }

  async clear() {
    const keys = (await this.getAll()).map(([key]) => key);
    await this.write([], keys);
  }
}
