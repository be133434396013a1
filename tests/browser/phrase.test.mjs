// The phrase module's state, from replies as the engine writes them; no
// browser.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {PhraseSession, phraseRequest} from '../../web/ime/phrase.js';

const kReply = [
  'SUCCESS',
  [
    ['국가', ['國家', '國歌', '국가']],
    ['는', []],
    [' ', []],
    ['법률', ['法律', '법률']],
    ['로', ['로', '路']],
  ],
];

test('the request carries the most recent word of each reading in the text', () => {
  assert.deepEqual(phraseRequest('국가는'), {app: 'ime', phrase: '국가는'});
  assert.deepEqual(
    phraseRequest('국가는 법률로', [
      {reading: '국가', value: '國歌', rank: 1},
      {reading: '국가', value: '國家', rank: 3},
      {reading: '법률', value: '法律', rank: 2},
      {reading: '한국', value: '韓國', rank: 4},
      {reading: '', value: '空', rank: 5},
    ]),
    {
      app: 'ime',
      phrase: '국가는 법률로',
      words: [
        ['국가', '國家'],
        ['법률', '法律'],
      ],
    },
  );
});

test('a session goes word by word and changes the current one', () => {
  const session = new PhraseSession(kReply);
  assert.equal(session.text(), '國家는 法律로');
  assert.equal(session.original(), '국가는 법률로');
  assert.deepEqual(session.span(), {start: 0, end: 2});
  assert.equal(session.choose(1), '國歌');
  assert.equal(session.choose(-2), '국가'); // round, back past the first
  assert.equal(session.choose(1), '國家');
  assert.equal(session.next(), true); // over 는 and the space to 법률
  assert.deepEqual(session.span(), {start: 4, end: 6});
  assert.equal(session.pick(1), '법률');
  assert.equal(session.pick(5), null);
  assert.equal(session.next(), true);
  assert.equal(session.next(), false); // 로 was the last word
  assert.equal(session.previous(), true);
  assert.deepEqual(session.candidates(), {list: ['法律', '법률'], chosen: 1});
  assert.equal(session.text(), '國家는 법률로');
  assert.deepEqual(session.picks(), [{reading: '법률', value: '법률'}]);
});

test('a reply with nothing to convert has no current word', () => {
  const session = new PhraseSession(['SUCCESS', [['abc ', []]]]);
  assert.equal(session.current, -1);
  assert.equal(session.text(), 'abc ');
  assert.equal(session.choose(1), null);
  assert.equal(session.next(), false);
  assert.equal(session.candidates(), null);
  assert.throws(() => new PhraseSession(['ERROR', 'x']));
});
