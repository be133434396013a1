// A chat box that sends on Enter, as chat pages do: the keydown handler
// sends the input's value and empties it, unless a composition is open.
// Its text is every message sent, each ending in a line feed, then what is
// left in the input.
export function setup(root) {
  const input = document.createElement('input');
  input.style.cssText = 'width: 500px; font: 18px sans-serif';
  root.append(input);
  const sent = [];
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229)
      return;
    event.preventDefault();
    sent.push(input.value);
    input.value = '';
  });
  return {
    target: input,
    text: () => sent.map((message) => `${message}\n`).join('') + input.value,
    reset() {
      sent.length = 0;
      input.value = '';
      input.focus();
    },
  };
}
