// Keys done later. A key typed while replies to earlier keys are still
// awaited cannot act at once if it moves the caret or edits: it would act
// on text that is not there yet. Its default action is prevented, and
// once the replies are in, replayOf(event) does what the browser would
// have done, through the same editing commands (so undo and input events
// stay as they would be).

// The job of a key that moves the caret or edits, for when it must wait
// for replies: a function of the element doing what the browser would
// have done, or null for keys whose default action can go ahead at once
// (Tab, Esc, shortcuts that neither move nor edit).
export function replayOf(event) {
  const alter = event.shiftKey ? 'extend' : 'move';
  const word = event.ctrlKey || event.altKey;
  const move = (direction, granularity, times = 1) => () => {
    for (let k = 0; k < times; k++) {
      document.getSelection().modify(alter, direction, granularity);
    }
  };
  const page = (direction) => (element) => {
    const style = getComputedStyle(element);
    const line = parseFloat(style.lineHeight) ||
                 1.2 * parseFloat(style.fontSize) || 16;
    move(direction, 'line',
         Math.max(1, Math.floor(element.clientHeight / line) - 1))();
  };
  const command = (name) => () => document.execCommand(name);
  if ((event.ctrlKey || event.metaKey) && !event.altKey) {
    switch (event.code) {
      case 'KeyZ': return command(event.shiftKey ? 'redo' : 'undo');
      case 'KeyY': return command('redo');
      case 'KeyA': return command('selectAll');
      case 'KeyC': return command('copy');
      case 'KeyX': return command('cut');
    }
  }
  if (event.metaKey) return null;
  const insert = (text) => () => document.execCommand('insertText', false, text);
  if (event.key.length === 1 && !event.ctrlKey && !event.altKey) {
    return insert(event.key);
  }
  switch (event.key) {
    case 'Enter':
      return (element) => {
        if (element instanceof HTMLInputElement) {
          if (!event.shiftKey) element.form?.requestSubmit();
        } else if (element instanceof HTMLTextAreaElement) {
          document.execCommand('insertText', false, '\n');
        } else {
          document.execCommand(event.shiftKey ? 'insertLineBreak'
                                              : 'insertParagraph');
        }
      };
    case 'ArrowLeft': return move('left', word ? 'word' : 'character');
    case 'ArrowRight': return move('right', word ? 'word' : 'character');
    case 'ArrowUp': return move('backward', 'line');
    case 'ArrowDown': return move('forward', 'line');
    case 'Home':
      return move('backward', event.ctrlKey ? 'documentboundary' : 'lineboundary');
    case 'End':
      return move('forward', event.ctrlKey ? 'documentboundary' : 'lineboundary');
    case 'PageUp': return page('backward');
    case 'PageDown': return page('forward');
    case 'Delete':
      if (!word) return () => document.execCommand('forwardDelete');
      // fall through
    case 'Backspace':
      return () => {
        document.getSelection().modify(
            'extend', event.key === 'Delete' ? 'forward' : 'backward', 'word');
        document.execCommand(event.key === 'Delete' ? 'forwardDelete' : 'delete');
      };
    default:
      return null;
  }
}
