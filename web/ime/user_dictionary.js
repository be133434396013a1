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

import {Emitter} from './emitter.js';
import {compareCodePoints, mergeCandidates} from './learning.js';
import {IndexedDBStorage, MemoryStorage} from './storage.js';
import {exportTable, importParsed, importTable} from './table_exchange.js';
import {checkEntry, kReadingMax, normalizeReading} from './word_table.js';

export const kPickedCap = 10000;
export const kWordCap = 100000;
const kFull = `사전이 가득 찼습니다 · the dictionary holds ${kWordCap} words at most`;

// Records: "settings" ({learning}), and the entries in kBuckets records
// "bucket:N" ({words: [[reading, word, note, rank]], picked: [[reading,
// word, rank]]}), each holding the readings that hash to N. A change
// rewrites the buckets of the readings it touched: few writes for an
// import of thousands of words, small ones for a single pick.
const kSettings = 'settings';
const kBuckets = 256;
const kBucketPrefix = 'bucket:';
const kNone = new Map(); // never written
const isRank = (rank) => typeof rank === 'number' && Number.isFinite(rank);

function bucketOf(reading) {
  let hash = 0x811c9dc5;
  for (let k = 0; k < reading.length; k++) {
    hash = Math.imul(hash ^ reading.charCodeAt(k), 0x01000193);
  }
  return (hash >>> 0) % kBuckets;
}

export class UserDictionary extends Emitter {
  constructor(storage) {
    super();
    this.storage = storage;
    this.clear_();
    this.learning = true;
    this.saving = Promise.resolve();
    this.ready = this.reload();
    storage.onchange = (keys) => {
      this.ready =
        keys && storage.getSome ? this.reloadSome(keys) : this.reload();
    };
  }

  clear_() {
    // reading -> {own: Map(word -> {note, rank}), picked: Map(value -> rank)}
    this.readings = new Map();
    this.buckets = Array.from({length: kBuckets}, () => new Set());
    this.dirty = new Set(); // buckets changed since the last write
    this.wordCount = 0;
    this.pickedCount = 0;
    // The greatest rank given so far: the next pick or word gets more.
    this.clock = 0;
  }

  // Reads the storage again, once the writes made so far are done.
  reload() {
    const loading = this.saving
      .then(() => this.storage.getAll())
      .then(
        (records) => {
          this.clear_();
          for (const [key, value] of records) this.loadRecord(key, value);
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
            if (typeof key !== 'string' || !key.startsWith(kBucketPrefix)) {
              continue;
            }
            const bucket = Number(key.slice(kBucketPrefix.length));
            if (!this.buckets[bucket] || this.dirty.has(bucket)) continue;
            this.dropBucket(bucket);
            if (values.has(key)) this.loadRecord(key, values.get(key));
          }
          this.changed();
        },
        (error) => this.failed(error),
      );
    this.saving = loading;
    return loading;
  }

  // Forgets every reading of `bucket`.
  dropBucket(bucket) {
    for (const reading of this.buckets[bucket]) {
      const entry = this.readings.get(reading);
      this.wordCount -= entry.own.size;
      this.pickedCount -= entry.picked.size;
      this.readings.delete(reading);
    }
    this.buckets[bucket].clear();
  }

  // A record as storage gave it back: what is not as this module writes
  // it is left out.
  loadRecord(key, value) {
    if (!value || typeof value !== 'object') return;
    if (key === kSettings) {
      this.learning = value.learning !== false;
      return;
    }
    if (typeof key !== 'string' || !key.startsWith(kBucketPrefix)) return;
    const rows = (list) =>
      Array.isArray(list) ? list.filter(Array.isArray) : [];
    for (const [reading, word, note, rank] of rows(value.words)) {
      if (!isRank(rank) || checkEntry({reading, word, note})) continue;
      const own = this.writable(this.entry(reading), 'own');
      if (!own.has(word)) this.wordCount++;
      own.set(word, {note, rank});
      this.clock = Math.max(this.clock, rank);
    }
    for (const [reading, word, rank] of rows(value.picked)) {
      if (!isRank(rank) || checkEntry({reading, word})) continue;
      const picked = this.writable(this.entry(reading), 'picked');
      if (!picked.has(word)) this.pickedCount++;
      picked.set(word, rank);
      this.clock = Math.max(this.clock, rank);
    }
  }

  entry(reading) {
    let entry = this.readings.get(reading);
    if (!entry) {
      // Most readings hold own words or picks, not both: the other is the
      // shared empty map until written (see writable()).
      entry = {own: kNone, picked: kNone};
      this.readings.set(reading, entry);
      this.buckets[bucketOf(reading)].add(reading);
    }
    return entry;
  }

  // The entry's `own` or `picked` map, made its own to write in.
  writable(entry, kind) {
    if (entry[kind] === kNone) entry[kind] = new Map();
    return entry[kind];
  }

  // Marks `reading` changed, and drops it when it holds nothing more.
  touch(reading) {
    const bucket = bucketOf(reading);
    this.dirty.add(bucket);
    const entry = this.readings.get(reading);
    if (entry && entry.own.size === 0 && entry.picked.size === 0) {
      this.readings.delete(reading);
      this.buckets[bucket].delete(reading);
    }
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
        const deletes = [];
        for (const bucket of this.dirty) {
          const words = [];
          const picked = [];
          for (const reading of this.buckets[bucket]) {
            const entry = this.readings.get(reading);
            for (const [word, {note, rank}] of entry.own) {
              words.push([reading, word, note, rank]);
            }
            for (const [word, rank] of entry.picked)
              picked.push([reading, word, rank]);
          }
          if (words.length || picked.length) {
            puts.push([kBucketPrefix + bucket, {words, picked}]);
          } else {
            deletes.push(kBucketPrefix + bucket);
          }
        }
        this.dirty.clear();
        if (puts.length || deletes.length)
          return this.storage.write(puts, deletes);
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
      const entry = this.readings.get(reading);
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
  // {reading, value, rank}, own words and (with learning on) picks. Only
  // readings of Hangul syllables count (the engine takes no other), so
  // the runs of them in the text are searched.
  entriesIn(text) {
    const entries = [];
    const seen = new Set();
    for (const [run] of text.matchAll(/[\uac00-\ud7a3]+/g)) {
      for (let start = 0; start < run.length; start++) {
        const last = Math.min(run.length, start + kReadingMax);
        for (let end = start + 1; end <= last; end++) {
          const reading = run.slice(start, end);
          const entry = this.readings.get(reading);
          if (!entry || seen.has(reading)) continue;
          seen.add(reading);
          for (const [value, {rank}] of entry.own) {
            entries.push({reading, value, rank});
          }
          if (!this.learning) continue;
          for (const [value, rank] of entry.picked) {
            entries.push({reading, value, rank});
          }
        }
      }
    }
    return entries;
  }

  // The person picked `value` for `reading`: it comes first next time.
  async picked(reading, value) {
    await this.ready;
    if (!this.learning || checkEntry({reading, word: value})) return;
    const entry = this.entry(reading);
    if (!entry.picked.has(value)) this.pickedCount++;
    this.writable(entry, 'picked').set(value, ++this.clock);
    this.touch(reading);
    this.dropOldPicks();
    this.save();
    this.changed();
  }

  // Drops the least recently picked beyond the cap.
  dropOldPicks() {
    if (this.pickedCount <= kPickedCap) return;
    const all = [];
    for (const [reading, {picked}] of this.readings) {
      for (const [value, rank] of picked) all.push([rank, reading, value]);
    }
    all.sort((a, b) => a[0] - b[0]);
    for (const [, reading, value] of all.slice(
      0,
      this.pickedCount - kPickedCap,
    )) {
      this.readings.get(reading).picked.delete(value);
      this.touch(reading);
    }
    this.pickedCount = kPickedCap;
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
    for (const [reading, {picked}] of [...this.readings]) {
      if (picked.size === 0) continue;
      picked.clear();
      this.touch(reading);
    }
    this.pickedCount = 0;
    this.save();
    this.changed();
  }

  // Forgets everything: own words and picks (learning stays on or off).
  async clear() {
    await this.ready;
    this.clear_();
    this.saving = this.saving
      .then(() => this.storage.clear())
      .then(() => this.storage.write([[kSettings, {learning: this.learning}]]))
      .catch((error) => this.failed(error));
    this.changed();
  }

  // ---- own words ----

  // Every own word, by reading (code point order), then as offered.
  words() {
    const words = [];
    for (const reading of this.sortedReadings()) {
      const own = [...this.readings.get(reading).own].sort(
        (a, b) => b[1].rank - a[1].rank,
      );
      for (const [word, {note}] of own) words.push({reading, word, note});
    }
    return words;
  }

  // Adds {reading, word, note}; it comes first for its reading. Resolves
  // with '' or, when it cannot be added, why.
  async addWord({reading, word, note = ''}) {
    await this.ready;
    reading = normalizeReading(String(reading ?? ''));
    const problem = checkEntry({reading, word, note});
    if (problem) return problem;
    const own = this.readings.get(reading)?.own;
    if (own?.has(word))
      return '이미 있는 단어입니다 · the word is already there';
    if (this.wordCount >= kWordCap) {
      return kFull;
    }
    this.putWord(reading, word, note, ++this.clock);
    this.changed();
    return '';
  }

  putWord(reading, word, note, rank) {
    this.writable(this.entry(reading), 'own').set(word, {note, rank});
    this.wordCount++;
    this.touch(reading);
    this.save();
  }

  // Changes the word `old` ({reading, word}) to `next` ({reading, word,
  // note}), keeping its place. Resolves with '' or why it cannot.
  async editWord(old, next) {
    await this.ready;
    const reading = normalizeReading(String(next.reading ?? ''));
    const {word, note = ''} = next;
    const problem = checkEntry({reading, word, note});
    if (problem) return problem;
    const current = this.readings.get(old.reading)?.own.get(old.word);
    if (!current) return '없는 단어입니다 · the word is not there';
    const same = reading === old.reading && word === old.word;
    if (!same && this.readings.get(reading)?.own.has(word)) {
      return '이미 있는 단어입니다 · the word is already there';
    }
    if (!same) this.dropWord(old.reading, old.word);
    this.putWord(reading, word, note, current.rank);
    if (same) this.wordCount--;
    this.changed();
    return '';
  }

  async removeWord(reading, word) {
    await this.ready;
    if (!this.readings.get(reading)?.own.has(word)) return;
    this.dropWord(reading, word);
    this.changed();
  }

  dropWord(reading, word) {
    const entry = this.readings.get(reading);
    entry.own.delete(word);
    this.wordCount--;
    // Its pick goes too: it would bring nothing back.
    if (entry.picked.delete(word)) this.pickedCount--;
    this.touch(reading);
    this.save();
  }

  // ---- export and import (table_exchange.js) ----

  // The own words and picks as table text.
  exportTable() {
    return exportTable(this);
  }

  // Adds the entries of table text; resolves with {added, already,
  // errors, errorCount, cut} (table_exchange.js).
  async importTable(text) {
    await this.ready;
    return importTable(this, String(text));
  }

  // The same for a file read by readTableFile.
  async importParsed(parsed) {
    await this.ready;
    return importParsed(this, parsed);
  }

  // The lowest rank among the entries of `reading`, or Infinity.
  lowestRank(reading) {
    const known = this.readings.get(reading);
    let lowest = Infinity;
    if (known) {
      for (const {rank} of known.own.values()) lowest = Math.min(lowest, rank);
      for (const rank of known.picked.values()) lowest = Math.min(lowest, rank);
    }
    return lowest;
  }

  // Puts one checked entry {reading, word, note, picked, rank} of an
  // import, unless there. Returns 'added', 'already' or why it cannot be
  // added (the own words are at their cap). The caller saves.
  insert({reading, word, note, picked, rank}) {
    const known = this.entry(reading);
    if (picked) {
      if (known.picked.has(word)) return 'already';
      this.writable(known, 'picked').set(word, rank);
      this.pickedCount++;
    } else if (known.own.has(word)) {
      return 'already';
    } else if (this.wordCount >= kWordCap) {
      return kFull;
    } else {
      this.writable(known, 'own').set(word, {note, rank});
      this.wordCount++;
    }
    this.touch(reading);
    return 'added';
  }

  // Orders every reading by code point.
  sortedReadings() {
    return [...this.readings.keys()].sort(compareCodePoints);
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
