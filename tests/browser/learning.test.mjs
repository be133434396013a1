// The person's dictionary without a browser: the ordering rules of
// web/ime/learning.js as a table of cases, and the dictionary of
// web/ime/user_dictionary.js over memory storage (picks, the cap, own
// words, export and import in the table format).
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {compareCodePoints, mergeCandidates} from '../../web/ime/learning.js';
import {ChromeStorage, MemoryStorage} from '../../web/ime/storage.js';
import {UserDictionary, kPickedCap} from '../../web/ime/user_dictionary.js';
import {
  kErrorsListed,
  kImportEntriesMax,
  parseTable,
} from '../../web/ime/word_table.js';

// Engine candidates written compactly: "value/length" or "value/length/note".
const engine = (...items) =>
  items.map((item) => {
    const [value, length, annotation = ''] = item.split('/');
    return {value, length: Number(length), annotation};
  });
// The person's entries: {reading: {own: [[value, rank, note]], picked:
// [[value, rank]]}}.
const personal = (data) => (reading) => {
  const entry = data[reading];
  if (!entry) return null;
  return {
    own: (entry.own || []).map(([value, rank, note = '']) => ({
      value,
      rank,
      note,
    })),
    picked: (entry.picked || []).map(([value, rank]) => ({value, rank})),
  };
};
const shown = (items) =>
  items.map(
    (item) =>
      `${item.value}/${item.length}${item.own ? '*' : ''}` +
      (item.annotation ? `/${item.annotation}` : ''),
  );

test('mergeCandidates: picks first, own words first, prefixes longest first', () => {
  const hanguk = engine(
    '寒國/2',
    '寒菊/2',
    '韓國/2/대한민국',
    '汗國/2',
    '寒/1',
    '韓/1',
  );
  const cases = [
    // name, word, engine, personal data, expected ("*" marks an own word)
    [
      'nothing learned: the engine order',
      '한국',
      hanguk,
      {},
      ['寒國/2', '寒菊/2', '韓國/2/대한민국', '汗國/2', '寒/1', '韓/1'],
    ],
    [
      'a pick comes first for its reading only',
      '한국',
      hanguk,
      {한국: {picked: [['韓國', 1]]}},
      ['韓國/2/대한민국', '寒國/2', '寒菊/2', '汗國/2', '寒/1', '韓/1'],
    ],
    [
      'the latest pick first, then the one before',
      '한국',
      hanguk,
      {
        한국: {
          picked: [
            ['韓國', 1],
            ['汗國', 2],
          ],
        },
      },
      ['汗國/2', '韓國/2/대한민국', '寒國/2', '寒菊/2', '寒/1', '韓/1'],
    ],
    [
      'a pick of a shorter prefix stays behind the longer prefix',
      '한국',
      hanguk,
      {한: {picked: [['韓', 5]]}},
      ['寒國/2', '寒菊/2', '韓國/2/대한민국', '汗國/2', '韓/1', '寒/1'],
    ],
    [
      'a pick the engine no longer offers is left out',
      '한국',
      hanguk,
      {한국: {picked: [['漢國', 9]]}},
      ['寒國/2', '寒菊/2', '韓國/2/대한민국', '汗國/2', '寒/1', '韓/1'],
    ],
    [
      'an own word comes first, with its note',
      '한국',
      hanguk,
      {한국: {own: [['韓国', 3, '일본식']]}},
      [
        '韓国/2*/일본식',
        '寒國/2',
        '寒菊/2',
        '韓國/2/대한민국',
        '汗國/2',
        '寒/1',
        '韓/1',
      ],
    ],
    [
      'a later pick goes before an earlier own word',
      '한국',
      hanguk,
      {한국: {own: [['韓国', 3]], picked: [['寒菊', 4]]}},
      [
        '寒菊/2',
        '韓国/2*',
        '寒國/2',
        '韓國/2/대한민국',
        '汗國/2',
        '寒/1',
        '韓/1',
      ],
    ],
    [
      'a picked own word takes its latest rank',
      '한국',
      hanguk,
      {
        한국: {
          own: [
            ['甲', 1],
            ['乙', 2],
          ],
          picked: [['甲', 3]],
        },
      },
      [
        '甲/2*',
        '乙/2*',
        '寒國/2',
        '寒菊/2',
        '韓國/2/대한민국',
        '汗國/2',
        '寒/1',
        '韓/1',
      ],
    ],
    [
      'an own word the table has shows once, keeping the table note',
      '한국',
      hanguk,
      {한국: {own: [['韓國', 1]]}},
      ['韓國/2*/대한민국', '寒國/2', '寒菊/2', '汗國/2', '寒/1', '韓/1'],
    ],
    [
      'an own word adds a reading the table lacks, in its place',
      '한국어',
      hanguk,
      {한국어: {own: [['韓國語', 1]]}},
      [
        '韓國語/3*',
        '寒國/2',
        '寒菊/2',
        '韓國/2/대한민국',
        '汗國/2',
        '寒/1',
        '韓/1',
      ],
    ],
    [
      'own words of a reading longer than the text are not offered',
      '한국',
      hanguk,
      {한국어: {own: [['韓國語', 1]]}},
      ['寒國/2', '寒菊/2', '韓國/2/대한민국', '汗國/2', '寒/1', '韓/1'],
    ],
    [
      'own words alone, with no engine candidate',
      '홍길동',
      [],
      {홍길동: {own: [['洪吉童', 1]]}, 홍: {own: [['洪', 2]]}},
      ['洪吉童/3*', '洪/1*'],
    ],
    [
      'lengths count characters, not UTF-16 units',
      '𠀀가',
      engine('丁/2', '乙/1'),
      {'𠀀': {picked: [['乙', 1]]}},
      ['丁/2', '乙/1'],
    ],
  ];
  for (const [name, word, candidates, data, expected] of cases) {
    assert.deepEqual(
      shown(mergeCandidates(word, candidates, personal(data))),
      expected,
      name,
    );
  }
});

test('compareCodePoints orders as UTF-8 bytes do', () => {
  const sorted = ['가격', '\u{20000}', '가', '\ue000', 'a', ''].sort(
    compareCodePoints,
  );
  assert.deepEqual(sorted, ['', 'a', '가', '가격', '\ue000', '\u{20000}']);
});

const hanguk = engine('寒國/2', '寒菊/2', '韓國/2/대한민국');
const order = (dictionary, word = '한국', candidates = hanguk) =>
  dictionary.merge(word, candidates).map((item) => item.value);

test('a pick is first next time, is kept in storage, and can be forgotten', async () => {
  const storage = new MemoryStorage();
  const dictionary = new UserDictionary(storage);
  await dictionary.picked('한국', '韓國');
  assert.deepEqual(order(dictionary), ['韓國', '寒國', '寒菊']);
  await dictionary.saved();

  const again = new UserDictionary(storage);
  await again.ready;
  assert.deepEqual(order(again), ['韓國', '寒國', '寒菊']);

  // Learning off: the order learned is not used, and picks are not kept.
  await again.setLearning(false);
  await again.picked('한국', '寒菊');
  assert.deepEqual(order(again), ['寒國', '寒菊', '韓國']);
  await again.saved();
  const off = new UserDictionary(storage);
  await off.ready;
  assert.equal(off.learning, false);
  await off.setLearning(true);
  assert.deepEqual(order(off), ['韓國', '寒國', '寒菊']);

  await off.addWord({reading: '한국', word: '韓国'});
  await off.forgetLearned();
  assert.deepEqual(order(off), ['韓国', '寒國', '寒菊', '韓國']);
  await off.saved();
  const forgotten = new UserDictionary(storage);
  await forgotten.ready;
  assert.deepEqual(order(forgotten), ['韓国', '寒國', '寒菊', '韓國']);
});

test('picks beyond the cap drop the least recently used first', async () => {
  const storage = new MemoryStorage();
  const dictionary = new UserDictionary(storage);
  await dictionary.picked('가', '可');
  await dictionary.picked('나', '那');
  for (let k = 0; k < kPickedCap - 2; k++)
    await dictionary.picked(`다${k}`, '多');
  await dictionary.picked('가', '可'); // used again: now the most recent
  await dictionary.picked('라', '羅'); // one over the cap
  await dictionary.saved();
  const kept = new UserDictionary(storage);
  await kept.ready;
  assert.equal(kept.pickedCount, kPickedCap);
  const first = (reading, value) =>
    kept.merge(reading, engine(`丙/1`, `${value}/1`))[0].value;
  assert.equal(first('가', '可'), '可');
  assert.equal(first('라', '羅'), '羅');
  assert.equal(first('나', '那'), '丙', 'the least recently picked went');
  const stored = (await storage.getAll()).reduce(
    (sum, [, value]) => sum + (value.picked?.length ?? 0),
    0,
  );
  assert.equal(stored, kPickedCap);
});

test('own words: added first, edited in place, removed, checked', async () => {
  const dictionary = new UserDictionary(new MemoryStorage());
  assert.equal(
    await dictionary.addWord({reading: '한국', word: '韓国', note: '日'}),
    '',
  );
  assert.equal(await dictionary.addWord({reading: '한국', word: '漢國'}), '');
  assert.deepEqual(order(dictionary), ['漢國', '韓国', '寒國', '寒菊', '韓國']);
  assert.match(
    await dictionary.addWord({reading: '한국', word: '漢國'}),
    /already/,
  );
  const rejected = [
    [{reading: '', word: '字'}, /reading is empty/],
    [{reading: '한', word: ''}, /word is empty/],
    [{reading: '한:국', word: '字'}, /colon/],
    [{reading: '한', word: '字\n'}, /control/],
    [{reading: '한'.repeat(65), word: '字'}, /longer/],
  ];
  for (const [entry, message] of rejected) {
    assert.match(
      await dictionary.addWord(entry),
      message,
      JSON.stringify(entry),
    );
  }
  // An edit keeps the word's place among its reading's.
  assert.equal(
    await dictionary.editWord(
      {reading: '한국', word: '韓国'},
      {reading: '한국', word: '韓國', note: '!'},
    ),
    '',
  );
  assert.deepEqual(order(dictionary), ['漢國', '韓國', '寒國', '寒菊']);
  await dictionary.removeWord('한국', '漢國');
  assert.deepEqual(dictionary.words(), [
    {reading: '한국', word: '韓國', note: '!'},
  ]);
  // A reading typed as decomposed jamo is kept composed.
  await dictionary.addWord({reading: '\u1112\u1161\u11ab', word: '漢'});
  assert.deepEqual(order(dictionary, '한', []), ['漢']);
});

test('export, clear, import: the same words in the same order', async () => {
  const dictionary = new UserDictionary(new MemoryStorage());
  await dictionary.addWord({reading: '한국', word: '韓国', note: 'a:b'});
  await dictionary.picked('한국', '寒菊');
  await dictionary.addWord({reading: '홍길동', word: '洪吉童'});
  await dictionary.picked('한', '韓');
  const before = order(dictionary, '한국', [
    ...hanguk,
    ...engine('寒/1', '韓/1'),
  ]);
  assert.deepEqual(before, ['寒菊', '韓国', '寒國', '韓國', '韓', '寒']);
  const table = dictionary.exportTable();
  assert.deepEqual(
    table
      .split('\n')
      .filter(
        (line) => (line && line[0] !== '#') || line.startsWith('#picked'),
      ),
    ['#picked:한:韓:', '#picked:한국:寒菊:', '한국:韓国:a:b', '홍길동:洪吉童:'],
  );
  await dictionary.clear();
  assert.deepEqual(order(dictionary), ['寒國', '寒菊', '韓國']);
  assert.deepEqual(await dictionary.importTable(table), {
    added: 4,
    already: 0,
    errors: [],
    errorCount: 0,
    cut: false,
  });
  assert.deepEqual(
    order(dictionary, '한국', [...hanguk, ...engine('寒/1', '韓/1')]),
    before,
  );
  assert.equal(dictionary.exportTable(), table);
  // Again: everything is already there.
  assert.deepEqual(await dictionary.importTable(table), {
    added: 0,
    already: 4,
    errors: [],
    errorCount: 0,
    cut: false,
  });
});

test('import reports bad lines by number, adds the good ones, loses nothing', async () => {
  const dictionary = new UserDictionary(new MemoryStorage());
  await dictionary.addWord({reading: '한국', word: '韓国', note: 'mine'});
  const file = [
    '# a comment: with colons', // 1
    '한국:韓國:대한민국', // 2
    'no colon at all', // 3
    '', // 4
    '한국:韓国:other note', // 5 already there: the note stays
    ':空:', // 6 empty reading
    '가:可:옳을 가\r', // 7 CR LF
    '가:\u0007:', // 8
    '나:一:two', // 9 missing the last line feed
  ].join('\n');
  const result = await dictionary.importTable(file);
  assert.deepEqual(
    result.errors.map((error) => error.line),
    [3, 6, 8],
  );
  assert.match(result.errors[0].message, /two colons/);
  assert.equal(result.errors[0].text, 'no colon at all');
  assert.equal(result.added, 3);
  assert.equal(result.already, 1);
  assert.deepEqual(dictionary.words(), [
    {reading: '가', word: '可', note: '옳을 가'},
    {reading: '나', word: '一', note: 'two'},
    {reading: '한국', word: '韓国', note: 'mine'},
    {reading: '한국', word: '韓國', note: '대한민국'},
  ]);
  // An imported word comes after the words its reading already had.
  assert.deepEqual(order(dictionary), ['韓国', '韓國', '寒國', '寒菊']);
});

test('parseTable takes the table format as the engine reads it', () => {
  const {entries, errors} = parseTable(
    '\ufeff가:可:\n#picked:가:家:\n # not a comment\n가:加:a:b:c\n',
  );
  assert.deepEqual(
    entries.map(({line, word, note, picked}) => [line, word, note, picked]),
    [
      [1, '可', '', false],
      [2, '家', '', true],
      [4, '加', 'a:b:c', false],
    ],
  );
  assert.deepEqual(
    errors.map((error) => error.line),
    [3],
  );
});

// chrome.storage.local as an extension sees it: promises, get(null) for
// everything or get(keys) for some, and onChanged for writes made anywhere
// in the extension. `reads` holds what each get asked for.
function chromeArea() {
  const items = new Map();
  const reads = [];
  const listeners = [];
  const changed = (keys) => {
    const changes = Object.fromEntries(keys.map((key) => [key, {}]));
    for (const listener of listeners) listener(changes, 'local');
  };
  return {
    items,
    reads,
    onChanged: {addListener: (listener) => listeners.push(listener)},
    local: {
      async get(keys) {
        assert.ok(keys === null || Array.isArray(keys), String(keys));
        reads.push(keys);
        return Object.fromEntries(
          [...items]
            .filter(([k]) => keys === null || keys.includes(k))
            .map(([k, v]) => [k, structuredClone(v)]),
        );
      },
      async set(object) {
        for (const [key, value] of Object.entries(object)) {
          items.set(key, structuredClone(value));
        }
        changed(Object.keys(object));
      },
      async remove(keys) {
        for (const key of keys) items.delete(key);
        changed(keys);
      },
    },
  };
}

test('ChromeStorage keeps the dictionary under its prefix, beside other settings', async () => {
  const area = chromeArea();
  globalThis.chrome = {storage: {local: area.local, onChanged: area.onChanged}};
  try {
    area.items.set('layout', '39');
    const dictionary = new UserDictionary(new ChromeStorage());
    await dictionary.addWord({reading: '한국', word: '韓国'});
    await dictionary.picked('한국', '寒菊');
    await dictionary.saved();
    assert.ok(
      [...area.items.keys()].every(
        (key) => key === 'layout' || key.startsWith('hangul-ime.dictionary:'),
      ),
    );

    // Another page of the extension (its options page) sees the words, and
    // a change there reaches this one through onChanged.
    const options = new UserDictionary(new ChromeStorage());
    await options.ready;
    assert.deepEqual(order(options), ['寒菊', '韓国', '寒國', '韓國']);
    area.reads.length = 0;
    await options.removeWord('한국', '韓国');
    await options.saved();
    await dictionary.ready;
    assert.deepEqual(order(dictionary), ['寒菊', '寒國', '韓國']);
    assert.deepEqual(
      [dictionary.wordCount, dictionary.pickedCount],
      [options.wordCount, options.pickedCount],
    );
    // Each page read again only the record that changed, not everything.
    assert.ok(area.reads.length > 0);
    assert.ok(
      area.reads.every((keys) => keys?.length === 1),
      JSON.stringify(area.reads),
    );

    await dictionary.clear();
    await dictionary.saved();
    assert.deepEqual([...area.items.keys()].sort(), [
      'hangul-ime.dictionary:settings',
      'layout',
    ]);
  } finally {
    delete globalThis.chrome;
  }
});

test('entries that would show as other text are refused, saying which character', () => {
  // [the line, the code point named]
  const cases = [
    ['한국:\u202e國韓:', '202E'], // right-to-left override
    ['한국:韓\u2066國:', '2066'], // isolate
    ['한국:韓國:\u2069', '2069'],
    ['한\u200f국:韓國:', '200F'], // right-to-left mark
    ['한국:韓\u061c國:', '061C'],
    ['한국:韓國:a\u2028b', '2028'], // line separator
    ['한국:韓國:\u2029', '2029'], // paragraph separator
    ['한국:韓\u0085國:', '0085'], // C1 control (next line)
    ['한국:\u009b韓國:', '009B'],
  ];
  const {entries, errors} = parseTable(cases.map(([line]) => line).join('\n'));
  assert.deepEqual(entries, []);
  assert.deepEqual(
    errors.map(({message}) => /U\+([0-9A-F]{4})/.exec(message)[1]),
    cases.map(([, code]) => code),
  );
  assert.match(errors[0].message, /bidirectional control/);
  // Marks that shape text without reordering it stay: ZWJ, ZWNJ.
  assert.equal(parseTable('가:a\u200db\u200cc:\n').entries.length, 1);
});

test('an import lists the first hundred bad lines, counts all, and stops at the cap', async () => {
  const bad = Array.from({length: 250}, (_, k) => `bad line ${k}`);
  const dictionary = new UserDictionary(new MemoryStorage());
  const result = await dictionary.importTable(
    ['가:可:', ...bad, '나:那:'].join('\n'),
  );
  assert.equal(result.added, 2);
  assert.equal(result.errorCount, 250);
  assert.equal(result.errors.length, kErrorsListed);
  assert.deepEqual(
    [result.errors[0].line, result.errors.at(-1).line],
    [2, 101],
  );
  // A very long bad line is shown cut short.
  const long = parseTable(`${'x'.repeat(100000)}\n`);
  assert.ok(long.errors[0].text.length < 300);

  const many = Array.from(
    {length: kImportEntriesMax + 5},
    (_, k) => `가${k}:字:`,
  );
  const parsed = parseTable(many.join('\n'));
  assert.equal(parsed.entries.length, kImportEntriesMax);
  assert.equal(parsed.cut, true);
  assert.equal(parseTable(many.slice(0, 10).join('\n')).cut, false);
});
