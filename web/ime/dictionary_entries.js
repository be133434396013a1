// The person's own words and picked candidates in memory, by reading, and
// the storage records they are kept in (user_dictionary.js reads and
// writes those; table_exchange.js imports into and exports from here).
//
// Records: the entries in kBuckets records "bucket:N" ({words: [[reading,
// word, note, rank]], picked: [[reading, word, rank]]}), each holding the
// readings that hash to N. A change marks the buckets of the readings it
// touched: few writes for an import of thousands of words, small ones for
// a single pick.

import {compareCodePoints} from './learning.js';
import {checkEntry, kReadingMax} from './word_table.js';

export const kPickedCap = 10000;
export const kWordCap = 100000;
export const kFull = `사전이 가득 찼습니다 · the dictionary holds ${kWordCap} words at most`;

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

export class DictionaryEntries {
  constructor() {
    this.clear();
  }

  clear() {
    // reading -> {own: Map(word -> {note, rank}), picked: Map(value -> rank)}
    this.readings = new Map();
    this.buckets = Array.from({length: kBuckets}, () => new Set());
    this.dirty = new Set(); // buckets changed since the last write
    this.wordCount = 0;
    this.pickedCount = 0;
    // The greatest rank given so far: the next pick or word gets more.
    this.clock = 0;
  }

  // The bucket a record's key names, or -1 when it names none.
  static bucketOfKey(key) {
    if (typeof key !== 'string' || !key.startsWith(kBucketPrefix)) return -1;
    const bucket = Number(key.slice(kBucketPrefix.length));
    return Number.isInteger(bucket) && bucket >= 0 && bucket < kBuckets
      ? bucket
      : -1;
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

  // A bucket's record as storage gave it back: what is not as save()
  // writes it is left out.
  loadBucket(value) {
    if (!value || typeof value !== 'object') return;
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

  // The records of the buckets changed since the last call: [key, value]
  // to put, and keys to delete.
  takeChanges() {
    const puts = [];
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
    return {puts, deletes};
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

  // The entries whose reading occurs in `text`: {reading, value, rank},
  // own words and, with `learning`, picks. Only readings of Hangul
  // syllables count (the engine takes no other), so the runs of them in
  // the text are searched.
  entriesIn(text, learning) {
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
          if (!learning) continue;
          for (const [value, rank] of entry.picked) {
            entries.push({reading, value, rank});
          }
        }
      }
    }
    return entries;
  }

  // `value` picked for `reading`: it comes first next time.
  pick(reading, value) {
    const entry = this.entry(reading);
    if (!entry.picked.has(value)) this.pickedCount++;
    this.writable(entry, 'picked').set(value, ++this.clock);
    this.touch(reading);
    this.dropOldPicks();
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

  forgetPicks() {
    for (const [reading, {picked}] of [...this.readings]) {
      if (picked.size === 0) continue;
      picked.clear();
      this.touch(reading);
    }
    this.pickedCount = 0;
  }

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

  hasWord(reading, word) {
    return Boolean(this.readings.get(reading)?.own.has(word));
  }

  // Adds or replaces an own word.
  putWord(reading, word, note, rank) {
    const own = this.writable(this.entry(reading), 'own');
    if (!own.has(word)) this.wordCount++;
    own.set(word, {note, rank});
    this.touch(reading);
  }

  dropWord(reading, word) {
    const entry = this.readings.get(reading);
    entry.own.delete(word);
    this.wordCount--;
    // Its pick goes too: it would bring nothing back.
    if (entry.picked.delete(word)) this.pickedCount--;
    this.touch(reading);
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
  // added (the own words are at their cap).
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
