// The options page: the editor of the person's dictionary (web/ime's
// WordEditor) over chrome.storage.local, the storage the content scripts
// use. Its fields compose through the engine as a page's fields do, in
// Latin mode until Shift+Space.
import {ChromeStorage, UserDictionary, attach} from './ime/ime.js';
import {WordEditor} from './ime/word_editor.js';
import {FrameLink} from './frame_link.js';
import {readSettings} from './settings.js';

const settings = await readSettings();
const dictionary = new UserDictionary(new ChromeStorage());
const link = new FrameLink(() => chrome.runtime.connect({name: 'hangul-ime'}));

new WordEditor(document.getElementById('words-editor'), dictionary, {
  attachInput: (input) => {
    let controller = null;
    input.addEventListener(
      'focus',
      () => {
        controller = attach(input, {
          transport: link.transport(),
          dictionary,
          layout: settings.layout,
          hangul: false,
        });
      },
      {once: true},
    );
    return {idle: () => (controller ? controller.idle() : Promise.resolve())};
  },
});
