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

// Control characters (a line feed would split the line) and U+FFFD, what
// a decoder leaves for bytes that are not UTF-8.
const kForbidden = /[\u0000-\u001f\u007f\ufffd]/;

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
  if (typeof reading !== 'string' || typeof word !== 'string' ||
      typeof note !== 'string') {
    return '읽기와 단어가 필요합니다 · a reading and a word are needed';
  }
  if (reading === '') return '읽기가 비었습니다 · the reading is empty';
  if (word === '') return '단어가 비었습니다 · the word is empty';
  if (reading.includes(':') || word.includes(':')) {
    return '읽기와 단어에는 쌍점(:)을 쓸 수 없습니다 · ' +
           'no colon (:) in a reading or a word';
  }
  if ([reading, word, note].some((field) => kForbidden.test(field))) {
    return '제어 문자나 깨진 글자가 있습니다 · ' +
           'holds a control character or bytes that are not UTF-8';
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

// Reads table text. Returns {entries, errors}: entries [{line, reading,
// word, note, picked}] in the file's order, errors [{line, text,
// message}]; lines count from 1. Empty lines and comments are skipped; a
// carriage return before the line feed is dropped (a file saved with CR LF
// line ends).
export function parseTable(text) {
  const entries = [];
  const errors = [];
  const lines = text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  lines.forEach((raw, index) => {
    const line = index + 1;
    let body = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (index === 0 && body.startsWith('\ufeff')) body = body.slice(1);
    if (body === '') return;
    let picked = false;
    if (body.startsWith(kPickedPrefix)) {
      picked = true;
      body = body.slice(kPickedPrefix.length);
    } else if (body[0] === '#') {
      return;
    }
    const first = body.indexOf(':');
    const second = first < 0 ? -1 : body.indexOf(':', first + 1);
    if (second < 0) {
      errors.push({line, text: raw, message:
          '“읽기:단어:설명” 꼴이 아닙니다 · not reading:word:note (two colons needed)'});
      return;
    }
    const entry = {
      reading: normalizeReading(body.slice(0, first)),
      word: body.slice(first + 1, second),
      note: picked ? '' : body.slice(second + 1),
    };
    const message = checkEntry(entry);
    if (message) {
      errors.push({line, text: raw, message});
    } else {
      entries.push({line, ...entry, picked});
    }
  });
  return {entries, errors};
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
    out.push(picked ? `${kPickedPrefix}${reading}:${word}:`
                    : `${reading}:${word}:${note}`);
  }
  return out.join('\n') + '\n';
}
