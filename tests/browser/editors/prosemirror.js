// ProseMirror with the example setup (key map, history, input rules); the
// model is view.state.doc, paragraphs read as lines.
import {exampleSetup} from 'prosemirror-example-setup';
import {schema} from 'prosemirror-schema-basic';
import {EditorState} from 'prosemirror-state';
import {EditorView} from 'prosemirror-view';

export function setup(root) {
  const make = () =>
    EditorState.create({
      schema,
      plugins: exampleSetup({schema, menuBar: false}),
    });
  const view = new EditorView(root, {state: make()});
  return {
    target: view.dom,
    view,
    text: () =>
      view.state.doc.textBetween(0, view.state.doc.content.size, '\n'),
    reset() {
      view.updateState(make());
      view.focus();
    },
  };
}
