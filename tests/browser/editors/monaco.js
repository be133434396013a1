// Monaco from its AMD build, in its default input mode (EditContext where
// the browser has it) or in textarea mode; the model is model.getValue().
// Not bundled: the page loads monaco-editor's own loader first.
export function setup(root, kind) {
  return new Promise((resolve) => {
    globalThis.require.config({paths: {vs: '/monaco/vs'}});
    globalThis.require(['vs/editor/editor.main'], () => {
      const monaco = globalThis.monaco;
      root.style.cssText =
        'width: 600px; height: 200px; border: 1px solid #888';
      const editor = monaco.editor.create(root, {
        value: '',
        language: 'plaintext',
        minimap: {enabled: false},
        ...(kind === 'monaco-textarea' ? {editContext: false} : {}),
      });
      const target =
        root.querySelector('.native-edit-context') ||
        root.querySelector('textarea');
      resolve({
        target,
        editor,
        text: () => editor.getModel().getValue(),
        clickPoint() {
          const box = root.querySelector('.view-lines').getBoundingClientRect();
          return {x: box.left + 1, y: box.top + 8};
        },
        reset() {
          editor.getModel().setValue('');
          editor.focus();
        },
      });
    });
  });
}
