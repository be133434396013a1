// UserDictionary: the person's own words and the candidates they picked,
// kept in a storage of storage.js and held in memory for the candidate
// window. learning.js merges them with the engine's candidates.
//
//   const dictionary = new UserDictionary(new IndexedDBStorage());
//   await dictionary.ready;
//   await dictionary.addWord({reading: '한국', word: '韓國', note: ''});
//   dictionary.merge('한국어', engineCandidates);
//
// Every change is made in memory at once and written to the storage in
// turn; `saved()` resolves once the writes made so far are done. A change
// sends a 'change' event; a storage that fails sends 'error' (detail:
// {message}) and the change stays for this session only.
//
// Bounds: at most kPickedCap picked candidates (the least recently picked
// go first) and kWordCap own words (beyond it, adding fails with a
// message). Every text is checked as word_table.js says, so what storage
// or an import holds is plain text of bounded length; it is shown with
// textContent, never as HTML.

import {DictionaryEntries, kFull, kWordCap} from './dictionary_entries.js';
import {Emitter} from './emitter.js';
import {mergeCandidates} from './learning.js';
import {IndexedDBStorage, MemoryStorage} from './storage.js';
import {exportTable, importParsed, importTable} from './table_exchange.js';
import {checkEntry, normalizeReading} from './word_table.js';

export {kPickedCap, kWordCap} from './dictionary_entries.js';

// Records: "settings" ({learning}), and the entries' buckets
// (dictionary_entries.js).
const kSettings = 'settings';

export class UserDictionary extends Emitter {
  constructor(storage) {
    super();
    this.storage = storage;
    this.entries = new DictionaryEntries();
    this.learning = true;
    this.saving = Promise.resolve();
    this.ready = this.reload();
    storage.onchange = (keys) => {
      this.ready =
        keys && storage.getSome ? this.reloadSome(keys) : this.reload();
    };
  }

  // Reads the storage again, once the writes made so far are done.
  reload() {
    const loading = this.saving
      .then(() => this.storage.getAll())
      .then(
        (records) => {
          this.entries.clear();
          for (const [key, value] of records) {
            if (key === kSettings) {
              if (value && typeof value === 'object')
                this.learning = value.learning !== false;
            } else if (DictionaryEntries.bucketOfKey(key) >= 0) {
              this.entries.loadBucket(value);
            }
          }
          this.changed();
        },
        (error) => this.failed(error),
      );
    this.saving = loading;
    return loading;
  }

  // Reads again only the records of `keys`, once the writes made so far
  // are done. A bucket changed here and not yet written keeps what it
  // holds: its write, next, wins in the storage too.
  reloadSome(keys) {
    const loading = this.saving
      .then(() => this.storage.getSome(keys))
      .then(
        (records) => {
          const values = new Map(records);
          for (const key of keys) {
            if (key === kSettings) {
              this.learning = values.get(key)?.learning !== false;
              continue;
            }
            const bucket = DictionaryEntries.bucketOfKey(key);
            if (bucket < 0 || this.entries.dirty.has(bucket)) continue;
            this.entries.dropBucket(bucket);
            if (values.has(key)) this.entries.loadBucket(values.get(key));
          }
          this.changed();
        },
        (error) => this.failed(error),
      );
    this.saving = loading;
    return loading;
  }

  // How many own words and picks it holds.
  get wordCount() {
    return this.entries.wordCount;
  }

  get pickedCount() {
    return this.entries.pickedCount;
  }

  // Resolves once every change made so far is in the storage.
  async saved() {
    const saving = this.saving;
    await saving;
    if (saving !== this.saving) await this.saved();
  }

  // Writes the buckets changed so far (and `puts`), in turn after the
  // writes before.
  save(puts = []) {
    this.saving = this.saving
      .then(() => {
        const changes = this.entries.takeChanges();
        puts.push(...changes.puts);
        if (puts.length || changes.deletes.length)
          return this.storage.write(puts, changes.deletes);
      })
      .catch((error) => this.failed(error));
  }

  failed(error) {
    this.dispatchEvent(
      new CustomEvent('error', {
        detail: {
          message: `사전을 저장하지 못했습니다 · the dictionary could not be kept: ${
            error?.message ?? error
          }`,
        },
      }),
    );
  }

  changed() {
    this.dispatchEvent(new Event('change'));
  }

  // ---- what the candidate window asks ----

  // The engine's candidates for `word` ([{value, annotation, length}])
  // in the order to offer them (see learning.js).
  merge(word, candidates) {
    return mergeCandidates(word, candidates, (reading) => {
      const entry = this.entries.readings.get(reading);
      if (!entry) return null;
      return {
        own: [...entry.own].map(([value, {note, rank}]) => ({
          value,
          note,
          rank,
        })),
        picked: this.learning
          ? [...entry.picked].map(([value, rank]) => ({value, rank}))
          : [],
      };
    });
  }

  // The entries whose reading occurs in `text`, for a phrase request:
  // {reading, value, rank}, own words and (with learning on) picks.
  entriesIn(text) {
    return this.entries.entriesIn(text, this.learning);
  }

  // The person picked `value` for `reading`: it comes first next time.
  async picked(reading, value) {
    await this.ready;
    if (!this.learning || checkEntry({reading, word: value})) return;
    this.entries.pick(reading, value);
    this.save();
    this.changed();
  }

  // ---- learning on or off, and forgetting ----

  async setLearning(on) {
    await this.ready;
    this.learning = Boolean(on);
    this.save([[kSettings, {learning: this.learning}]]);
    this.changed();
  }

  // Forgets every pick; the own words stay.
  async forgetLearned() {
    await this.ready;
    this.entries.forgetPicks();
    this.save();
    this.changed();
  }

  // Forgets everything: own words and picks (learning stays on or off).
  async clear() {
    await this.ready;
    this.entries.clear();
    this.saving = this.saving
      .then(() => this.storage.clear())
      .then(() => this.storage.write([[kSettings, {learning: this.learning}]]))
      .catch((error) => this.failed(error));
    this.changed();
  }

  // ---- own words ----

  // Every own word, by reading (code point order), then as offered.
  words() {
    return this.entries.words();
  }

  // Adds {reading, word, note}; it comes first for its reading. Resolves
  // with '' or, when it cannot be added, why.
  async addWord({reading, word, note = ''}) {
    await this.ready;
    reading = normalizeReading(String(reading ?? ''));
    const problem = checkEntry({reading, word, note});
    if (problem) return problem;
    if (this.entries.hasWord(reading, word))
      return '이미 있는 단어입니다 · the word is already there';
    if (this.entries.wordCount >= kWordCap) {
      return kFull;
    }
    this.entries.putWord(reading, word, note, ++this.entries.clock);
    this.save();
    this.changed();
    return '';
  }

  // Changes the word `old` ({reading, word}) to `next` ({reading, word,
  // note}), keeping its place. Resolves with '' or why it cannot.
  async editWord(old, next) {
    await this.ready;
    const reading = normalizeReading(String(next.reading ?? ''));
    const {word, note = ''} = next;
    const problem = checkEntry({reading, word, note});
    if (problem) return problem;
    const current = this.entries.readings.get(old.reading)?.own.get(old.word);
    if (!current) return '없는 단어입니다 · the word is not there';
    const same = reading === old.reading && word === old.word;
    if (!same && this.entries.hasWord(reading, word)) {
      return '이미 있는 단어입니다 · the word is already there';
    }
    if (!same) this.entries.dropWord(old.reading, old.word);
    this.entries.putWord(reading, word, note, current.rank);
    this.save();
    this.changed();
    return '';
  }

  async removeWord(reading, word) {
    await this.ready;
    if (!this.entries.hasWord(reading, word)) return;
    this.entries.dropWord(reading, word);
    this.save();
    this.changed();
  }

  // ---- export and import (table_exchange.js) ----

  // The own words and picks as table text.
  exportTable() {
    return exportTable(this.entries);
  }

  // Adds the entries of table text; resolves with {added, already,
  // errors, errorCount, cut} (table_exchange.js).
  async importTable(text) {
    await this.ready;
    return this.imported(importTable(this.entries, String(text)));
  }

  // The same for a file read by readTableFile.
  async importParsed(parsed) {
    await this.ready;
    return this.imported(importParsed(this.entries, parsed));
  }

  imported(result) {
    if (result.added) {
      this.save();
      this.changed();
    }
    return result;
  }
}

// One dictionary per storage, shared by every field attached over it.
const dictionaries = new WeakMap();
let pageStorage = null;

export function dictionaryFor(storage) {
  if (!dictionaries.has(storage)) {
    dictionaries.set(storage, new UserDictionary(storage));
  }
  return dictionaries.get(storage);
}

// The storage of a page: IndexedDB, or memory where there is none. (Where
// the browser refuses IndexedDB, the dictionary works for the session and
// says it cannot keep anything.)
export function defaultStorage() {
  if (!pageStorage) {
    pageStorage =
      typeof indexedDB === 'object' && indexedDB
        ? new IndexedDBStorage()
        : new MemoryStorage();
  }
  return pageStorage;
}
