// The popup: the engine's status, the on/off switches, the layout, and
// whether sites start in Hangul.
// Settings go to chrome.storage.local, where every content script reads
// them (settings.js).
import {kLayouts} from './ime/ime.js';
import {kDefaults, readSettings} from './settings.js';
import {hostProblem} from './first_run.js';

const $ = (id) => document.getElementById(id);

function showHost(status) {
  const host = $('host');
  host.dataset.state = status.state;
  $('install').hidden = status.state !== 'unavailable';
  if (status.state === 'ok') {
    host.textContent = '엔진 연결됨. The engine is running.';
  } else if (status.state === 'unavailable') {
    host.textContent =
      '엔진을 시작할 수 없습니다: 라틴 문자로 입력됩니다. ' +
      `${hostProblem(status.error)}; typing stays plain Latin.`;
    $('problem').textContent =
      `The browser said: ${status.error || 'nothing'}.`;
  } else {
    host.textContent = '엔진 확인 중… Checking the engine…';
  }
}

async function checkHost(retry = false) {
  showHost({state: 'starting'});
  try {
    showHost(await chrome.runtime.sendMessage({type: 'host-status', retry}));
  } catch (error) {
    showHost({state: 'unavailable', error: error.message});
  }
}

// The site of the tab the popup was opened over and its Hangul/Latin
// state, as the tab's content script says; null for pages it is not in
// (the browser's own pages, the web store).
async function currentTab() {
  const [tab] = await chrome.tabs.query({
    active: true,
    lastFocusedWindow: true,
  });
  if (!tab) return null;
  try {
    const answer = await chrome.tabs.sendMessage(
      tab.id,
      {type: 'tab-site'},
      {frameId: 0},
    );
    return answer && /^(https?|file):/.test(answer.site) ? answer : null;
  } catch {
    return null;
  }
}

async function main() {
  const settings = await readSettings();
  const layout = $('layout');
  for (const [id, korean, english] of kLayouts) {
    layout.append(new Option(`${korean} ${english}`, id));
  }
  layout.value = settings.layout;
  layout.addEventListener('change', () => {
    chrome.storage.local.set({layout: layout.value});
  });

  const enabled = $('enabled');
  enabled.checked = settings.enabled;
  enabled.addEventListener('change', () => {
    chrome.storage.local.set({enabled: enabled.checked});
  });

  const hangulDefault = $('hangul-default');
  hangulDefault.checked = settings.hangulDefault;
  hangulDefault.addEventListener('change', () => {
    // A default for every site: what single sites were switched to goes.
    chrome.storage.local.set({
      hangulDefault: hangulDefault.checked,
      hangulSites: {},
    });
  });

  const tab = await currentTab();
  const site = tab?.site;
  if (tab) {
    $('mode').textContent = tab.hangul
      ? '이 탭: 한글 · This tab: Hangul'
      : '이 탭: 라틴 · This tab: Latin';
  }
  const siteBox = $('site');
  if (site) {
    siteBox.disabled = false;
    siteBox.checked = !settings.disabledSites.includes(site);
    $('site-label').title = site;
    siteBox.addEventListener('change', async () => {
      const {disabledSites = kDefaults.disabledSites} =
        await chrome.storage.local.get('disabledSites');
      const others = disabledSites.filter((origin) => origin !== site);
      chrome.storage.local.set({
        disabledSites: siteBox.checked ? others : [...others, site],
      });
    });
  }

  $('words').addEventListener('click', (event) => {
    event.preventDefault();
    chrome.runtime.openOptionsPage();
  });
  $('retry').addEventListener('click', () => checkHost(true));
  await checkHost();
}

main();
