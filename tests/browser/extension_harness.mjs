// The extension in Debian's Chromium: a fresh profile with the native host
// installed into it, the unpacked extension of the build loaded, and test
// pages served from loopback.
import {execFile} from 'node:child_process';
import {createServer} from 'node:http';
import {mkdtemp, readdir, readFile, rm} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {promisify} from 'node:util';

import {
  buildDir,
  chromiumPath,
  engine,
  kChromiumArgs,
  waitFor,
} from './harness.mjs';

const run = promisify(execFile);
export const extensionDir = path.join(buildDir, 'extension');

// Serves `pages` ({path: html}) on 127.0.0.1; resolves with {url, close()}.
export async function servePages(pages) {
  const server = createServer((request, response) => {
    const body = pages[new URL(request.url, 'http://x').pathname];
    response.writeHead(body === undefined ? 404 : 200, {
      'content-type': 'text/html; charset=utf-8',
    });
    response.end(body ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    // The same server under another origin, for cross-origin frames.
    otherOrigin: `http://localhost:${port}/`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// Launches Chromium with the extension; `installHost` puts the host
// manifest into the profile first, and `prepareProfile(profile)` may
// spoil it after. Resolves with {context, worker, id, profile, close()}.
export async function launchWithExtension({
  installHost = true,
  prepareProfile = async () => {},
} = {}) {
  const {chromium} = await import('playwright-core');
  const profile = await mkdtemp(path.join(tmpdir(), 'hangul-extension-'));
  if (installHost) {
    await run(engine, ['install-native-host', '--user-data-dir', profile]);
  }
  await prepareProfile(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: {width: 1000, height: 700},
    args: [
      '--headless=new',
      ...kChromiumArgs,
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
    ],
  });
  const worker =
    context.serviceWorkers()[0] ||
    (await context.waitForEvent('serviceworker', {timeout: 15000}));
  const id = new URL(worker.url()).host;
  return {
    context,
    worker,
    id,
    profile,
    async close() {
      await context.close();
      await rm(profile, {recursive: true, force: true});
    },
  };
}

// The pids of native hosts started for the extension: this engine with an
// extension origin for argument.
export async function hostPids() {
  const pids = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline;
    try {
      cmdline = (await readFile(`/proc/${entry}/cmdline`, 'utf8')).split('\0');
    } catch {
      continue;
    }
    if (
      path.resolve(cmdline[0]) === path.resolve(engine) &&
      (cmdline[1] || '').startsWith('chrome-extension://')
    ) {
      pids.push(Number(entry));
    }
  }
  return pids;
}

// Resident and peak memory of a process, in KiB.
export async function memoryOf(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const field = (name) =>
    Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
  return {rss: field('VmRSS'), peak: field('VmHWM')};
}

// The value (or text) of the element `selector` in `frame`.
export function textOf(frame, selector) {
  return frame.$eval(selector, (element) =>
    'value' in element ? element.value : element.innerText.replace(/\n$/, ''),
  );
}

export async function waitForText(frame, selector, expected, ms = 10000) {
  let last;
  try {
    await waitFor(
      async () => (last = await textOf(frame, selector)) === expected,
      ms,
      `${selector} to read ${expected}`,
    );
  } catch (error) {
    error.message += `; it reads ${JSON.stringify(last)}`;
    throw error;
  }
}

// Evaluates `expression` in the extension's content-script world of
// `page`'s top frame, where the input method's closed shadow roots can be
// opened (chrome.dom.openOrClosedShadowRoot): what the extension itself
// sees, out of the page's reach.
export async function inContentScript(page, expression) {
  page.contentScriptSession ??= await (async () => {
    const session = await page.context().newCDPSession(page);
    const contexts = [];
    session.on('Runtime.executionContextCreated', ({context}) =>
      contexts.push(context),
    );
    session.on('Runtime.executionContextsCleared', () => contexts.splice(0));
    await session.send('Runtime.enable');
    return {session, contexts};
  })();
  const {session, contexts} = page.contentScriptSession;
  const {frameTree} = await session.send('Page.getFrameTree');
  const context = await waitFor(
    () =>
      contexts.findLast(
        (c) =>
          c.auxData?.frameId === frameTree.frame.id &&
          c.auxData?.type === 'isolated' &&
          c.origin.startsWith('chrome-extension://'),
      ),
    10000,
    'the content script world',
  );
  const {result, exceptionDetails} = await session.send('Runtime.evaluate', {
    expression,
    contextId: context.id,
    returnByValue: true,
    awaitPromise: true,
  });
  if (exceptionDetails) {
    throw new Error(
      `in the content script: ${
        exceptionDetails.exception?.description ?? exceptionDetails.text
      }`,
    );
  }
  return result.value;
}

// The candidate window as the extension shows it: the values listed, or
// null while it is closed.
export function shownCandidates(page) {
  return inContentScript(
    page,
    `(() => {
    for (const host of document.querySelectorAll('[data-hangul-ime]')) {
      const list = chrome.dom.openOrClosedShadowRoot(host)?.querySelector('[role="listbox"]');
      if (list && list.offsetParent !== null) {
        return [...list.querySelectorAll('.value')].map((value) => value.textContent);
      }
    }
    return null;
  })()`,
  );
}

// Evaluates `expression` in the extension's worker, with `r` its router.
export function evaluateRouter(browser, expression) {
  return browser.worker.evaluate(
    `(() => { const r = globalThis.hangulRouter; return ${expression}; })()`,
  );
}

// Forgets the Hangul/Latin state every site was switched to, so that a
// test's pages start in Latin.
export function forgetSiteStates(browser) {
  return browser.worker.evaluate(() =>
    chrome.storage.local.set({hangulSites: {}, hangulDefault: false}),
  );
}
