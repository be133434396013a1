// CodeMirror 6 with its basic setup; the model is view.state.doc.
import {EditorState} from '@codemirror/state';
import {EditorView, basicSetup} from 'codemirror';

export function setup(root) {
  // `fixed`: a range whose text no change may touch, as an editor keeps a
  // template's labels.
  const make = (doc = '', fixed = null) =>
    EditorState.create({
      doc,
      extensions: [
        basicSetup,
        fixed ? EditorState.changeFilter.of(() => fixed) : [],
      ],
    });
  const view = new EditorView({state: make(), parent: root});
  return {
    target: view.contentDOM,
    view,
    text: () => view.state.doc.toString(),
    length: () => view.state.doc.length,
    reset(text = '') {
      view.setState(make(text));
      view.dispatch({selection: {anchor: text.length}});
      view.focus();
    },
    // `doc` with [start, end) read-only, the caret at `caret`.
    protect(doc, start, end, caret) {
      view.setState(make(doc, [start, end]));
      view.dispatch({selection: {anchor: caret}});
      view.focus();
    },
  };
}
