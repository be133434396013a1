// Quill 2; the model is quill.getText() (which always ends in a line
// feed of its own).
import Quill from 'quill';

export function setup(root) {
  const quill = new Quill(root, {});
  return {
    target: quill.root,
    quill,
    text: () => quill.getText().replace(/\n$/, ''),
    reset() {
      quill.setContents([], 'api');
      quill.history.clear();
      quill.focus();
    },
  };
}
