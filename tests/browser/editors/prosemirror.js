// ProseMirror with the example setup (key map, history, input rules); the
// model is view.state.doc, paragraphs read as lines.
import {exampleSetup} from 'prosemirror-example-setup';
import {schema} from 'prosemirror-schema-basic';
import {EditorState, Selection} from 'prosemirror-state';
import {EditorView} from 'prosemirror-view';

export function setup(root) {
  // Empty, or `text` as paragraphs of its lines, the caret at its end.
  const make = (text = '') => {
    const doc = text
      ? schema.node(
          'doc',
          null,
          text
            .split('\n')
            .map((line) =>
              schema.node('paragraph', null, line ? [schema.text(line)] : []),
            ),
        )
      : undefined;
    const state = EditorState.create({
      schema,
      doc,
      plugins: exampleSetup({schema, menuBar: false}),
    });
    return doc
      ? state.apply(state.tr.setSelection(Selection.atEnd(state.doc)))
      : state;
  };
  const view = new EditorView(root, {state: make()});
  return {
    target: view.dom,
    view,
    text: () =>
      view.state.doc.textBetween(0, view.state.doc.content.size, '\n'),
    length: () => view.state.doc.content.size,
    reset(text = '') {
      view.updateState(make(text));
      view.focus();
    },
  };
}
