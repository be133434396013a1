// A physical US keyboard for Playwright: every key its own keydown and
// keyup with the `code` and `key` a US layout sends, and Shift, Control,
// Alt and Meta pressed and released as keys of their own around the keys
// they modify, as a person's keyboard sends them. (keyboard.type('T')
// sends a T with no Shift keydown at all.)
//
// A script is text with named keys in braces:
//   "dl{Shift+t}ek"        d, l, Shift down, t, Shift up, e, k
//   "dlTek"                the same: an upper-case letter or a shifted
//                          symbol gets its Shift
//   "{ArrowUp}{Enter}"     named keys, by their `code` (KeyboardEvent.code)
//   "{Control+Shift+z}"    modifiers down in order, the key, then up in
//                          reverse order
//   "{AltRight}"           a modifier pressed and released alone
// Literal braces are typed as "{BracketLeft}" with Shift, i.e. "{Shift+[}".

const kShifted = {
  '~': '`',
  '!': '1',
  '@': '2',
  '#': '3',
  $: '4',
  '%': '5',
  '^': '6',
  '&': '7',
  '*': '8',
  '(': '9',
  ')': '0',
  _: '-',
  '+': '=',
  '{': '[',
  '}': ']',
  '|': '\\',
  ':': ';',
  '"': "'",
  '<': ',',
  '>': '.',
  '?': '/',
};
const kCodes = {
  '`': 'Backquote',
  '-': 'Minus',
  '=': 'Equal',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  '\\': 'Backslash',
  ';': 'Semicolon',
  "'": 'Quote',
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
  ' ': 'Space',
  '\n': 'Enter',
  '\t': 'Tab',
};
const kModifierCodes = {
  Shift: 'ShiftLeft',
  Control: 'ControlLeft',
  Alt: 'AltLeft',
  Meta: 'MetaLeft',
};

// [code, needs Shift] for one character of a US keyboard.
function physical(ch) {
  if (/^[a-z]$/.test(ch)) return [`Key${ch.toUpperCase()}`, false];
  if (/^[A-Z]$/.test(ch)) return [`Key${ch}`, true];
  if (/^[0-9]$/.test(ch)) return [`Digit${ch}`, false];
  if (ch in kShifted)
    return [kCodes[kShifted[ch]] || `Digit${kShifted[ch]}`, true];
  if (ch in kCodes) return [kCodes[ch], false];
  throw new Error(`no US key types ${JSON.stringify(ch)}`);
}

// Presses `code` with `modifiers` (names of kModifierCodes) held, each a
// keydown and keyup of its own.
async function chord(keyboard, modifiers, code) {
  for (const modifier of modifiers)
    await keyboard.down(kModifierCodes[modifier]);
  await keyboard.press(code);
  for (const modifier of [...modifiers].reverse()) {
    await keyboard.up(kModifierCodes[modifier]);
  }
}

// The keys of `script` as [modifiers, code] pairs.
export function parseKeys(script) {
  const keys = [];
  for (let k = 0; k < script.length; k++) {
    if (script[k] === '{') {
      const end = script.indexOf('}', k + 2);
      if (end < 0) throw new Error(`unclosed key name in ${script}`);
      const parts = script.slice(k + 1, end).split('+');
      k = end;
      let last = parts.pop();
      const modifiers = parts;
      if (last.length === 1) {
        const [code, shift] = physical(last);
        if (shift && !modifiers.includes('Shift')) modifiers.push('Shift');
        last = code;
      }
      keys.push([modifiers, last]);
    } else {
      const [code, shift] = physical(script[k]);
      keys.push([shift ? ['Shift'] : [], code]);
    }
  }
  return keys;
}

// Types `script` on `page` (see above).
export async function typeKeys(page, script) {
  for (const [modifiers, code] of parseKeys(script)) {
    await chord(page.keyboard, modifiers, code);
  }
}

// The `key` a US layout gives for `code` with Shift up or down; named keys
// (Enter, ArrowUp...) are their own key.
const kUnshifted = Object.fromEntries(
  Object.entries(kCodes).map(([ch, code]) => [code, ch]),
);
const kShiftOf = Object.fromEntries(
  Object.entries(kShifted).map(([shifted, plain]) => [plain, shifted]),
);
export function usKey(code, shift) {
  let plain = null;
  if (/^Key[A-Z]$/.test(code)) plain = code.slice(3).toLowerCase();
  else if (/^Digit[0-9]$/.test(code)) plain = code.slice(5);
  else if (code in kUnshifted && code.length > 0) plain = kUnshifted[code];
  if (plain === ' ' || plain === '\n' || plain === '\t') {
    return {Space: ' ', Enter: 'Enter', Tab: 'Tab'}[code];
  }
  if (plain === null) {
    const modifier = Object.entries(kModifierCodes).find(([, c]) => c === code);
    if (modifier) return modifier[0];
    return code === 'AltRight' ? 'Alt' : code;
  }
  if (!shift) return plain;
  return /^[a-z]$/.test(plain) ? plain.toUpperCase() : kShiftOf[plain];
}

// The keydown and keyup events `script` sends, as plain objects with the
// members a key handler reads (for tests without a browser).
export function keyEvents(script) {
  const events = [];
  const held = new Set();
  const event = (type, code) => ({
    type,
    code,
    key: usKey(code, held.has('Shift')),
    shiftKey: held.has('Shift'),
    ctrlKey: held.has('Control'),
    altKey: held.has('Alt'),
    metaKey: held.has('Meta'),
    repeat: false,
    isComposing: false,
    keyCode: 0,
  });
  for (const [modifiers, code] of parseKeys(script)) {
    for (const modifier of modifiers) {
      held.add(modifier);
      events.push(event('keydown', kModifierCodes[modifier]));
    }
    events.push(event('keydown', code), event('keyup', code));
    for (const modifier of [...modifiers].reverse()) {
      held.delete(modifier);
      events.push(event('keyup', kModifierCodes[modifier]));
    }
  }
  return events;
}
