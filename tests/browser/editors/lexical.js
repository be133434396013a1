// Lexical with rich text and history; the model is the editor state,
// paragraphs read as lines.
import {registerHistory, createEmptyHistoryState} from '@lexical/history';
import {HeadingNode, QuoteNode, registerRichText} from '@lexical/rich-text';
import {
  $createParagraphNode,
  $getRoot,
  CLEAR_HISTORY_COMMAND,
  createEditor,
} from 'lexical';

export function setup(root) {
  const element = document.createElement('div');
  element.contentEditable = 'true';
  element.style.cssText =
    'min-height: 6em; border: 1px solid #888; padding: 4px';
  root.append(element);
  const editor = createEditor({
    namespace: 'matrix',
    nodes: [HeadingNode, QuoteNode],
    onError: (error) => {
      throw error;
    },
  });
  editor.setRootElement(element);
  registerRichText(editor);
  registerHistory(editor, createEmptyHistoryState(), 300);
  return {
    target: element,
    editor,
    text: () =>
      editor.getEditorState().read(() =>
        $getRoot()
          .getChildren()
          .map((node) => node.getTextContent())
          .join('\n'),
      ),
    reset() {
      editor.update(
        () => {
          const top = $getRoot();
          top.clear();
          const paragraph = $createParagraphNode();
          top.append(paragraph);
          paragraph.select();
        },
        {discrete: true},
      );
      editor.dispatchCommand(CLEAR_HISTORY_COMMAND, undefined);
      element.focus();
    },
  };
}
