// CodeMirror 6 with its basic setup; the model is view.state.doc.
import {EditorState} from '@codemirror/state';
import {EditorView, basicSetup} from 'codemirror';

export function setup(root) {
  const make = () => EditorState.create({doc: '', extensions: [basicSetup]});
  const view = new EditorView({state: make(), parent: root});
  return {
    target: view.contentDOM,
    view,
    text: () => view.state.doc.toString(),
    reset() {
      view.setState(make());
      view.focus();
    },
  };
}
