// Export and import of the entries of a UserDictionary
// (dictionary_entries.js) as table text (word_table.js): the own words, and the picks as `#picked:`
// comment lines. The file keeps the order the candidates are offered in,
// so an export imported into an empty dictionary offers the same order.

import {
  formatTable,
  kErrorsListed,
  kImportBytesMax,
  parseTable,
} from './word_table.js';

// Readings in code point order, each reading's lines in the order they
// are offered (own words and picks by rank).
export function exportTable(dictionary) {
  const lines = [];
  for (const reading of dictionary.sortedReadings()) {
    const {own, picked} = dictionary.readings.get(reading);
    const entries = [...own].map(([word, {note, rank}]) => ({
      reading,
      word,
      note,
      picked: false,
      rank: Math.max(rank, picked.get(word) ?? -Infinity),
    }));
    for (const [word, rank] of picked) {
      if (!own.has(word))
        entries.push({reading, word, note: '', picked: true, rank});
    }
    lines.push(...entries.sort((a, b) => b.rank - a.rank));
  }
  return formatTable(lines);
}

// Adds the entries of `text`. Every line is checked; bad lines are
// counted and skipped, good ones added; nothing already there changes.
// Within a reading, the file's order is kept, after the entries the
// reading already had. Returns {added, already, errors: [{line, text,
// message}] (the first kErrorsListed), errorCount, cut} (parseTable).
export function importTable(dictionary, text) {
  return importParsed(dictionary, parseTable(text));
}

// The same for what parseTable returned (in a worker: readTableFile).
export function importParsed(dictionary, {entries, errors, errorCount, cut}) {
  const byReading = new Map();
  for (const entry of entries) {
    if (!byReading.has(entry.reading)) byReading.set(entry.reading, []);
    byReading.get(entry.reading).push(entry);
  }
  // Readings new to the dictionary come first, in the file's order.
  let next = dictionary.clock + entries.length;
  for (const [reading, list] of byReading) {
    const lowest = dictionary.lowestRank(reading);
    list.forEach((entry, k) => {
      entry.rank = lowest === Infinity ? next - k : lowest - 1 - k;
    });
    if (lowest === Infinity) next -= list.length;
  }
  dictionary.clock += entries.length;
  let added = 0;
  let already = 0;
  for (const entry of entries) {
    const result = dictionary.insert(entry);
    if (result === 'added') {
      added++;
    } else if (result === 'already') {
      already++;
    } else {
      const {line, reading, word, note} = entry;
      if (errorCount++ < kErrorsListed) {
        errors.push({
          line,
          text: `${reading}:${word}:${note}`,
          message: result,
        });
      }
    }
  }
  errors.sort((a, b) => a.line - b.line);
  errors.length = Math.min(errors.length, kErrorsListed);
  // A reading made for lines that all failed goes again; the caller saves.
  for (const reading of byReading.keys()) dictionary.touch(reading);
  if (added) dictionary.dropOldPicks();
  return {added, already, errors, errorCount, cut};
}

// Reads a table file the person chose, in a worker (table_worker.js), so
// that a big or broken file never holds up the page. Resolves with what
// parseTable returns; rejects with a message for the person when the
// file is too big or cannot be read.
export function readTableFile(file) {
  if (file.size > kImportBytesMax) {
    return Promise.reject(
      new Error(
        `파일이 너무 큽니다 (${kImportBytesMax / 1048576} MiB까지) · the file is larger ` +
          `than ${kImportBytesMax / 1048576} MiB`,
      ),
    );
  }
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./table_worker.js', import.meta.url), {
      type: 'module',
    });
    const done = () => worker.terminate();
    worker.onmessage = ({data}) => {
      done();
      if (data.error) {
        reject(new Error(data.error));
      } else {
        resolve(data.parsed);
      }
    };
    worker.onerror = (event) => {
      done();
      event.preventDefault();
      reject(
        new Error(
          `파일을 읽을 수 없습니다 · the file cannot be read (${
            event.message || 'worker failed'
          })`,
        ),
      );
    };
    worker.postMessage(file);
  });
}
