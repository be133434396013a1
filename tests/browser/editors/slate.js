// Slate with slate-react and slate-history; the model is editor.children,
// paragraphs read as lines.
import React from 'react';
import {flushSync} from 'react-dom';
import {createRoot} from 'react-dom/client';
import {Editor, Node, Transforms, createEditor} from 'slate';
import {withHistory} from 'slate-history';
import {Editable, ReactEditor, Slate, withReact} from 'slate-react';

const empty = () => [{type: 'paragraph', children: [{text: ''}]}];

export function setup(root) {
  const editor = withHistory(withReact(createEditor()));
  const h = React.createElement;
  flushSync(() =>
    createRoot(root).render(
      h(
        Slate,
        {editor, initialValue: empty()},
        h(Editable, {style: {minHeight: '6em', border: '1px solid #888'}}),
      ),
    ),
  );
  return {
    target: root.querySelector('[data-slate-editor]'),
    editor,
    text: () => editor.children.map((node) => Node.string(node)).join('\n'),
    reset() {
      flushSync(() => {
        editor.children = empty();
        editor.selection = null;
        editor.history = {undos: [], redos: []};
        editor.onChange();
      });
      ReactEditor.focus(editor);
      Transforms.select(editor, Editor.start(editor, []));
    },
  };
}
