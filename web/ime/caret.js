// Where a text offset of a textarea or input is on screen. Text controls
// do not expose their layout, so a hidden copy (a mirror) with the same
// box, font and wrapping lays the text out again, and a marker at the
// offset tells the position.

const kCopied = [
  'boxSizing', 'width', 'height', 'overflowX', 'overflowY',
  'borderTopWidth', 'borderRightWidth', 'borderBottomWidth', 'borderLeftWidth',
  'borderTopStyle', 'borderRightStyle', 'borderBottomStyle', 'borderLeftStyle',
  'paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft',
  'fontStyle', 'fontVariant', 'fontWeight', 'fontStretch', 'fontSize',
  'fontFamily', 'fontFeatureSettings', 'fontKerning', 'lineHeight',
  'textAlign', 'textTransform', 'textIndent', 'letterSpacing', 'wordSpacing',
  'tabSize', 'direction', 'writingMode', 'overflowWrap', 'wordBreak',
  'scrollbarGutter',
];

// {left, top, bottom} of the caret at `offset`, in viewport coordinates.
// `parent` receives the mirror for the time of the measurement.
export function caretRectInTextControl(element, offset, parent) {
  const style = getComputedStyle(element);
  const mirror = document.createElement('div');
  for (const property of kCopied) mirror.style[property] = style[property];
  const isInput = element instanceof HTMLInputElement;
  Object.assign(mirror.style, {
    position: 'fixed', left: '0px', top: '0px', visibility: 'hidden',
    whiteSpace: isInput ? 'pre' : 'pre-wrap', overflow: 'hidden',
    margin: '0px', pointerEvents: 'none',
  });
  if (!isInput) mirror.style.overflowY = 'scroll';
  if (isInput) mirror.style.height = 'auto';
  const text = element.value;
  mirror.textContent = text.slice(0, offset);
  const marker = document.createElement('span');
  // A zero-width space gives the marker a line box even at a line's end.
  marker.textContent = '\u200b';
  mirror.append(marker, text.slice(offset) || '\u200b');
  parent.append(mirror);
  // The scrollbar takes room from the text when the element has one.
  if (!isInput) {
    const scrollbar = element.offsetWidth - element.clientWidth -
                      parseFloat(style.borderLeftWidth) -
                      parseFloat(style.borderRightWidth);
    mirror.style.overflowY = scrollbar > 0 ? 'scroll' : 'hidden';
  }
  const markerBox = marker.getBoundingClientRect();
  const mirrorBox = mirror.getBoundingClientRect();
  mirror.remove();
  const box = element.getBoundingClientRect();
  const left = box.left + markerBox.left - mirrorBox.left - element.scrollLeft;
  // An input centres its one line vertically.
  const top = isInput ? box.top + (box.height - markerBox.height) / 2
      : box.top + markerBox.top - mirrorBox.top - element.scrollTop;
  return {left, top, bottom: top + markerBox.height};
}
