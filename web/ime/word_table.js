// The person's words as text in the table format of dictionary/FORMAT.md
// (the format of hanja.txt, so the engine could load the same file), and
// the checks an entry passes before it is kept. No DOM, no storage.
//
// A data line is `reading:word:note`. The candidates the person picked
// last (the learned order) travel in the same file as comment lines,
// `#picked:reading:word:`, which the engine skips and an import reads.
// The lines of one reading are in the order they are offered.

export const kReadingMax = 64;
export const kWordMax = 256;
export const kNoteMax = 1000;
export const kPickedPrefix = '#picked:';
// What an import reads at most: a bigger file is refused before it is
// read, and lines past the last entry counted are not read.
export const kImportBytesMax = 16 * 1024 * 1024;
export const kImportEntriesMax = 100000;
// Bad lines listed by an import (all are counted).
export const kErrorsListed = 100;

// Control characters (a line feed would split the line) and U+FFFD, what
// a decoder leaves for bytes that are not UTF-8.
const kForbidden = /[\u0000-\u001f\u007f\ufffd]/;
// Characters that change how the text around them is shown: C1
// controls, the bidirectional marks, embeddings, overrides and isolates,
// and the line and paragraph separators. A word holding one could show
// as another word.
const kDeceptive =
  /[\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\u2028\u2029]/;

const length = (text) => {
  let n = 0;
  for (let k = 0; k < text.length; k++) {
    const c = text.charCodeAt(k);
    if (c < 0xdc00 || c > 0xdfff) n++;
  }
  return n;
};

// Why {reading, word, note} cannot be kept, or '' when it can. The
// messages are for the person, in Korean and English.
export function checkEntry({reading, word, note = ''}) {
  if (
    typeof reading !== 'string' ||
    typeof word !== 'string' ||
    typeof note !== 'string'
  ) {
    return '읽기와 단어가 필요합니다 · a reading and a word are needed';
  }
  if (reading === '') return '읽기가 비었습니다 · the reading is empty';
  if (word === '') return '단어가 비었습니다 · the word is empty';
  if (reading.includes(':') || word.includes(':')) {
    return (
      '읽기와 단어에는 쌍점(:)을 쓸 수 없습니다 · ' +
      'no colon (:) in a reading or a word'
    );
  }
  if ([reading, word, note].some((field) => kForbidden.test(field))) {
    return (
      '제어 문자나 깨진 글자가 있습니다 · ' +
      'holds a control character or bytes that are not UTF-8'
    );
  }
  for (const field of [reading, word, note]) {
    const found = kDeceptive.exec(field);
    if (found) {
      const code = found[0]
        .codePointAt(0)
        .toString(16)
        .toUpperCase()
        .padStart(4, '0');
      return (
        `방향 제어 문자나 줄 구분 문자(U+${code})가 있습니다 · holds U+${code}, ` +
        'a bidirectional control, a line or paragraph separator or a C1 control, ' +
        'which would change how the text is shown'
      );
    }
  }
  if (length(reading) > kReadingMax) {
    return `읽기가 너무 깁니다 · the reading is longer than ${kReadingMax} characters`;
  }
  if (length(word) > kWordMax) {
    return `단어가 너무 깁니다 · the word is longer than ${kWordMax} characters`;
  }
  if (length(note) > kNoteMax) {
    return `설명이 너무 깁니다 · the note is longer than ${kNoteMax} characters`;
  }
  return '';
}

// A reading as the engine's replies write it: composed syllables.
export function normalizeReading(reading) {
  return reading.normalize('NFC');
}

// Reads table text. Returns {entries, errors, errorCount, cut}: entries
// [{line, reading, word, note, picked}] in the file's order, at most
// kImportEntriesMax of them (`cut`: the lines after the last were not
// read); errors [{line, text, message}], the first kErrorsListed of
// errorCount; lines count from 1. Empty lines and comments are skipped; a
// carriage return before the line feed is dropped (a file saved with CR LF
// line ends).
export function parseTable(text) {
  const entries = [];
  const errors = [];
  let errorCount = 0;
  const fail = (line, raw, message) => {
    if (errorCount++ < kErrorsListed) {
      // A line shown in a message is cut short.
      errors.push({
        line,
        text: raw.length > 200 ? `${raw.slice(0, 200)}…` : raw,
        message,
      });
    }
  };
  let index = 0;
  let start = 0;
  while (start < text.length) {
    if (entries.length + errorCount >= kImportEntriesMax) {
      return {entries, errors, errorCount, cut: true};
    }
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const raw = text.slice(start, end);
    start = end + 1;
    const line = ++index;
    let body = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line === 1 && body.startsWith('\ufeff')) body = body.slice(1);
    if (body === '') continue;
    let picked = false;
    if (body.startsWith(kPickedPrefix)) {
      picked = true;
      body = body.slice(kPickedPrefix.length);
    } else if (body[0] === '#') {
      continue;
    }
    const first = body.indexOf(':');
    const second = first < 0 ? -1 : body.indexOf(':', first + 1);
    if (second < 0) {
      fail(
        line,
        raw,
        '“읽기:단어:설명” 꼴이 아닙니다 · not reading:word:note (two colons needed)',
      );
      continue;
    }
    const entry = {
      reading: normalizeReading(body.slice(0, first)),
      word: body.slice(first + 1, second),
      note: picked ? '' : body.slice(second + 1),
    };
    const message = checkEntry(entry);
    if (message) {
      fail(line, raw, message);
    } else {
      entries.push({line, ...entry, picked});
    }
  }
  return {entries, errors, errorCount, cut: false};
}

// Writes `lines` ([{reading, word, note, picked}], already in table order)
// as table text with a header.
export function formatTable(lines) {
  const out = [
    '# 사용자 사전 · Own words of the Hangul input method',
    '# reading:word:note, sorted by reading; the lines of one reading in',
    `# the order offered. ${kPickedPrefix} lines: candidates picked last.`,
  ];
  for (const {reading, word, note, picked} of lines) {
    out.push(
      picked
        ? `${kPickedPrefix}${reading}:${word}:`
        : `${reading}:${word}:${note}`,
    );
  }
  return out.join('\n') + '\n';
}
