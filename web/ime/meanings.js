// Meanings for the single Hanja that the tables list with none, from
// Unihan's English definitions: hanja_meanings.json, derived at build time
// and kept beside this module. Fetched once, when a candidate window first
// needs it; until then (or where it cannot be had) such candidates show
// no meaning, as before.

let gMeanings = null;

function load() {
  gMeanings ??= fetch(new URL('hanja_meanings.json', import.meta.url))
    .then((response) => (response.ok ? response.json() : {}))
    .catch(() => ({}));
  return gMeanings;
}

function isHanja(text) {
  const chars = Array.from(text);
  if (chars.length !== 1) return false;
  const c = chars[0].codePointAt(0);
  return (
    (c >= 0x3400 && c <= 0x9fff) ||
    (c >= 0xf900 && c <= 0xfaff) ||
    (c >= 0x20000 && c <= 0x3ffff)
  );
}

// Gives each item ({value, annotation}) that is one Hanja with no
// annotation its meaning and `reading` (the syllable it stands for), as
// the tables write theirs, the meaning first: "to lick; to taste 가".
// Resolves with whether any item changed.
export async function addMeanings(items, readingOf) {
  const bare = items.filter((item) => !item.annotation && isHanja(item.value));
  if (bare.length === 0) return false;
  const meanings = await load();
  let changed = false;
  for (const item of bare) {
    const meaning = meanings[item.value];
    if (typeof meaning !== 'string' || item.annotation) continue;
    item.annotation = `${meaning} ${readingOf(item)}`;
    changed = true;
  }
  return changed;
}
