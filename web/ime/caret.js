// Where a text offset of a textarea or input is on screen. Text controls
// do not expose their layout, so a hidden copy (a mirror) with the same
// box, font and wrapping lays the text out again, and a marker at the
// offset tells the position.

const kCopied = [
  'boxSizing',
  'width',
  'height',
  'overflowX',
  'overflowY',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderTopStyle',
  'borderRightStyle',
  'borderBottomStyle',
  'borderLeftStyle',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'fontStyle',
  'fontVariant',
  'fontWeight',
  'fontStretch',
  'fontSize',
  'fontFamily',
  'fontFeatureSettings',
  'fontKerning',
  'lineHeight',
  'textAlign',
  'textTransform',
  'textIndent',
  'letterSpacing',
  'wordSpacing',
  'tabSize',
  'direction',
  'writingMode',
  'overflowWrap',
  'wordBreak',
  'scrollbarGutter',
];

// Texts up to this many characters before the caret are laid out whole.
const kWholeText = 4000;

// {left, top, bottom} of the caret at `offset`, from the top left corner
// of the element's border box. `parent` receives the mirror for the time of
// the measurement.
export function caretInTextControl(element, offset, parent) {
  const style = getComputedStyle(element);
  const mirror = document.createElement('div');
  for (const property of kCopied) mirror.style[property] = style[property];
  const isInput = element instanceof HTMLInputElement;
  Object.assign(mirror.style, {
    position: 'fixed',
    left: '0px',
    top: '0px',
    visibility: 'hidden',
    whiteSpace: isInput ? 'pre' : 'pre-wrap',
    overflow: 'hidden',
    margin: '0px',
    pointerEvents: 'none',
  });
  if (!isInput) mirror.style.overflowY = 'scroll';
  if (isInput) mirror.style.height = 'auto';
  const text = element.value;
  // Laying out a long text again on every key would cost time that grows
  // with it: a text area's mirror holds the text from the caret's
  // paragraph on, and the paragraph's top is where the text after it ends
  // up in the field's own layout (its scrollHeight), once the field
  // scrolls. A short text is laid out whole.
  let from = 0;
  if (
    !isInput &&
    offset > kWholeText &&
    element.scrollHeight > element.clientHeight
  ) {
    from = text.lastIndexOf('\n', offset - 1) + 1;
  }
  mirror.textContent = text.slice(from, offset);
  const marker = document.createElement('span');
  // A zero-width space gives the marker a line box even at a line's end.
  marker.textContent = '\u200b';
  // A text area shows a line after a final line feed; a div needs a
  // character there to show it.
  // Where the caret is does not depend on the text after its paragraph,
  // unless that text is what places the paragraph (above).
  const paragraphEnd = from > 0 ? -1 : text.indexOf('\n', offset);
  const rest = text.slice(offset, paragraphEnd < 0 ? undefined : paragraphEnd);
  mirror.append(marker, !rest || rest.endsWith('\n') ? `${rest}\u200b` : rest);
  // Measured for its content's height (below), not the field's box.
  if (from > 0) mirror.style.height = 'auto';
  parent.append(mirror);
  // The scrollbar takes room from the text when the element has one.
  if (!isInput) {
    const scrollbar =
      element.offsetWidth -
      element.clientWidth -
      parseFloat(style.borderLeftWidth) -
      parseFloat(style.borderRightWidth);
    mirror.style.overflowY = scrollbar > 0 ? 'scroll' : 'hidden';
  }
  const markerBox = marker.getBoundingClientRect();
  const mirrorBox = mirror.getBoundingClientRect();
  const before = from > 0 ? element.scrollHeight - mirror.scrollHeight : 0;
  mirror.remove();
  const left = markerBox.left - mirrorBox.left - element.scrollLeft;
  // An input centres its one line vertically.
  const top = isInput
    ? (element.getBoundingClientRect().height - markerBox.height) / 2
    : before + markerBox.top - mirrorBox.top - element.scrollTop;
  return {left, top, bottom: top + markerBox.height};
}
