// The order of candidates once the person's own data is taken in: the
// candidates they picked before and their own words, merged with the
// engine's. No DOM and no storage here: user_dictionary.js holds the data.
//
// The rules:
//   - Prefixes keep the engine's order, longest first. For "한국은" the
//     candidates of 한국은 come before those of 한국, then those of 한.
//     An own word adds its reading's group where the engine has none.
//   - Within one reading, the person's entries come first, the most recent
//     first: an own word counts from when it was added (or last picked), a
//     candidate of the engine from when it was last picked. Then the
//     engine's other candidates, in the table's order.
//   - A pick counts only for a candidate still offered: one the engine
//     gives for that reading, or an own word. A candidate shows once; an
//     own word's note replaces the table's annotation when it has one.
//
// Units: lengths are in characters (code points), as the engine counts
// its matched lengths.

// `word`: the text being converted. `engine`: the engine's candidates in
// its order, each {value, annotation, length}. `personal(reading)`: the
// person's entries for one reading, {own: [{value, note, rank}], picked:
// [{value, rank}]}, or null; a greater rank is more recent.
// Returns [{value, annotation, length, own}] in the order to offer them.
export function mergeCandidates(word, engine, personal) {
  const chars = Array.from(word);
  const groups = new Map();
  for (const item of engine) {
    if (!groups.has(item.length)) groups.set(item.length, []);
    groups.get(item.length).push(item);
  }
  const lengths = new Set(groups.keys());
  for (let length = 1; length <= chars.length; length++) lengths.add(length);
  const merged = [];
  for (const length of [...lengths].sort((a, b) => b - a)) {
    const offered = groups.get(length) || [];
    const mine =
      length <= chars.length ? personal(chars.slice(0, length).join('')) : null;
    merged.push(...mergeReading(offered, mine, length));
  }
  return merged;
}

// One reading's candidates: `offered` by the engine, `mine` the person's.
function mergeReading(offered, mine, length) {
  const front = new Map(); // value -> {rank, note, own}
  if (mine) {
    for (const {value, note, rank} of mine.own || []) {
      const known = front.get(value);
      if (!known || known.rank < rank)
        front.set(value, {rank, note, own: true});
    }
    const offeredValues = new Set(offered.map((item) => item.value));
    for (const {value, rank} of mine.picked || []) {
      const known = front.get(value);
      if (known) {
        known.rank = Math.max(known.rank, rank);
      } else if (offeredValues.has(value)) {
        front.set(value, {rank, note: '', own: false});
      }
    }
  }
  if (front.size === 0) {
    return offered.map((item) => ({...item, length, own: false}));
  }
  const annotations = new Map();
  for (const item of offered) {
    if (!annotations.has(item.value))
      annotations.set(item.value, item.annotation);
  }
  const first = [...front]
    .sort((a, b) => b[1].rank - a[1].rank)
    .map(([value, {note, own}]) => ({
      value,
      annotation: note || annotations.get(value) || '',
      length,
      own,
    }));
  const rest = offered
    .filter((item) => !front.has(item.value))
    .map((item) => ({...item, length, own: false}));
  return [...first, ...rest];
}

// Compares two strings by code point (the byte order of their UTF-8),
// which is the order of a table's readings; JavaScript's own comparison
// goes by UTF-16 units and puts U+10000 and above before U+E000.
export function compareCodePoints(a, b) {
  const n = Math.min(a.length, b.length);
  for (let k = 0; k < n; k++) {
    const x = a.charCodeAt(k);
    const y = b.charCodeAt(k);
    if (x === y) continue;
    const surrogate = (c) => c >= 0xd800 && c <= 0xdfff;
    if (surrogate(x) !== surrogate(y)) return surrogate(x) ? 1 : -1;
    return x - y;
  }
  return a.length - b.length;
}
