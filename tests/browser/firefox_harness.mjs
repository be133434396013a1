// The extension in Debian's Firefox ESR over WebDriver BiDi
// (puppeteer-core): a throwaway HOME whose ~/.mozilla holds the native
// host's manifest, the unpacked Firefox edition of the build installed as
// a temporary add-on, and its pages at a fixed moz-extension:// address.
import {execFile} from 'node:child_process';
import {mkdtemp, readFile, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {promisify} from 'node:util';

import {buildDir, engine} from './harness.mjs';

const run = promisify(execFile);
export const firefoxPath = process.env.FIREFOX || '/usr/bin/firefox-esr';
// Firefox installs an add-on from an absolute path only.
export const firefoxExtensionDir = path.resolve(buildDir, 'extension-firefox');
// Firefox gives each add-on a random internal id unless told one: fixed,
// the extension's own pages have a known address.
const kInternalId = '5f6b7d2e-3c1a-4b9e-8d2f-6a0c4e1b7f93';

// Launches Firefox with the extension; `installHost` registers the native
// host for the throwaway HOME first (as `install-native-host --browser
// firefox` does for a person), `prepareHome(home)` may spoil it after.
// Resolves with {browser, id, home, url(page), close()}.
export async function launchFirefoxWithExtension({
  installHost = true,
  prepareHome = async () => {},
} = {}) {
  const puppeteer = (await import('puppeteer-core')).default;
  const home = await mkdtemp(path.join(tmpdir(), 'hangul-firefox-'));
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: ''};
  if (installHost) {
    await run(engine, ['install-native-host', '--browser', 'firefox'], {env});
  }
  await prepareHome(home);
  const manifest = JSON.parse(
    await readFile(path.join(firefoxExtensionDir, 'manifest.json'), 'utf8'),
  );
  const id = manifest.browser_specific_settings.gecko.id;
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: true,
    env,
    defaultViewport: {width: 1000, height: 700},
    extraPrefsFirefox: {
      'extensions.webextensions.uuids': JSON.stringify({[id]: kInternalId}),
    },
  });
  try {
    await browser.installExtension(firefoxExtensionDir);
  } catch (error) {
    await browser.close();
    await rm(home, {recursive: true, force: true});
    throw error;
  }
  return {
    browser,
    id,
    home,
    url: (page) => `moz-extension://${kInternalId}/${page}`,
    async close() {
      await browser.close();
      await rm(home, {recursive: true, force: true});
    },
  };
}

// The page's keyboard as keyboard.mjs drives it: puppeteer's WebDriver
// BiDi keyboard names the space bar by its key value, from which Firefox
// gives the event its `code`.
export function keyboardOf(page) {
  const key = (code) => (code === 'Space' ? ' ' : code);
  return {
    keyboard: {
      down: (code) => page.keyboard.down(key(code)),
      up: (code) => page.keyboard.up(key(code)),
      press: (code) => page.keyboard.press(key(code)),
    },
  };
}
