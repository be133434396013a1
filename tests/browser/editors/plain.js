// The browser's own fields: a textarea, an input, a contenteditable div.
// Their model is the DOM itself.

// The lines of a contenteditable element, as its blocks lay them out.
function linesOf(element) {
  const lines = [''];
  for (const node of element.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      lines[lines.length - 1] += node.data;
    } else if (node.nodeName === 'BR') {
      lines.push('');
    } else if (node.nodeName === 'DIV' || node.nodeName === 'P') {
      lines.push(node.textContent);
    } else {
      lines[lines.length - 1] += node.textContent;
    }
  }
  if (
    lines[0] === '' &&
    lines.length > 1 &&
    element.firstChild?.nodeName !== 'BR'
  ) {
    lines.shift();
  }
  return lines.join('\n');
}

export function setup(root, kind) {
  if (kind === 'contenteditable') {
    const div = document.createElement('div');
    div.contentEditable = 'true';
    div.style.cssText = 'min-height: 6em; border: 1px solid #888; padding: 4px';
    root.append(div);
    return {
      target: div,
      text: () => linesOf(div),
      length: () => div.textContent.length,
      // Empty, or `text` in blocks of its lines, the caret at its end.
      reset(text = '') {
        div.replaceChildren(
          ...(text ? text.split('\n') : []).map((line) => {
            const block = document.createElement('div');
            block.append(line || document.createElement('br'));
            return block;
          }),
        );
        div.focus();
        getSelection().selectAllChildren(div);
        getSelection().collapseToEnd();
      },
    };
  }
  const field = document.createElement(kind === 'input' ? 'input' : 'textarea');
  field.style.cssText = 'width: 500px; font: 18px sans-serif';
  if (kind === 'textarea') field.rows = 5;
  root.append(field);
  return {
    target: field,
    text: () => field.value,
    length: () => field.value.length,
    reset(text = '') {
      field.value = text;
      field.focus();
      field.setSelectionRange(text.length, text.length);
    },
  };
}
