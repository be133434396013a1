// What the extension tells a person: how to switch, once, the first time
// it is active, and what to do when the engine's native host is missing
// or broken. Shared by the notice beside a field (content_main.js) and the
// popup.

export const kWelcome =
  '한글 입력: Shift+Space 또는 한/영 키로 한글과 라틴 문자를 바꿉니다. ' +
  'Korean input: Shift+Space or the Hangul key switches this field ' +
  'between Latin and Hangul; F9 converts to Hanja. The layout and the ' +
  'options are behind the 한 button of the toolbar.';

// The package that registers the host for every user, and the command
// that registers a build from source for every profile of the browsers.
export const kPackage = 'hangul-engine';
export const kRegisterCommand = 'hangul-engine install-native-host';

// What went wrong, in words, from the browser's error message.
export function hostProblem(error = '') {
  if (/not found|no such native application|manifest/i.test(error)) {
    return (
      'The engine is not installed: no browser manifest registers its ' +
      'native host, or the manifest is broken'
    );
  }
  if (/forbidden|not allowed/i.test(error)) {
    return "The engine's registered host does not admit this extension";
  }
  if (/exited|failed to start|unexpected|communicating/i.test(error)) {
    return (
      "The engine's program could not run: it was moved, removed or " +
      'stopped at once'
    );
  }
  return `The engine could not be started (${error || 'unknown error'})`;
}

// The notice beside a field when the host is unavailable.
export function hostMissingNotice(error) {
  return (
    '한글 입력기 엔진이 없습니다: 라틴 문자로 입력합니다. ' +
    `${hostProblem(error)}; typing goes on in Latin. Install the ` +
    `${kPackage} package, or for a build from source run: ` +
    `${kRegisterCommand}`
  );
}

// Calls `show(kWelcome)` the first time any page asks, never again.
export async function welcomeOnce(show) {
  const {welcomed} = await chrome.storage.local.get('welcomed');
  if (welcomed) return;
  await chrome.storage.local.set({welcomed: true});
  show(kWelcome);
}
