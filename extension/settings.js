// The person's settings, in chrome.storage.local, read by the popup and
// by every content script:
//   enabled        the extension on or off everywhere
//   layout         the layout id of every field (web/ime/ime.js kLayouts)
//   disabledSites  origins where the extension stays out of the way
//   hangulDefault  whether a site starts in Hangul (true) or Latin
//   hangulSites    {origin: true or false}: the state each site was last
//                  switched to, which its fields and frames start in
export const kDefaults = Object.freeze({
  enabled: true,
  layout: '2',
  disabledSites: [],
  hangulDefault: false,
  hangulSites: {},
});

// Sites remembered at most; the longest unswitched go first.
export const kSitesKept = 1000;

export async function readSettings() {
  const stored = await chrome.storage.local.get(Object.keys(kDefaults));
  return {...kDefaults, ...stored};
}

// The site a frame belongs to, for the per-site switch: the origin of
// the tab's top page, which an iframe of another origin can still read.
export function siteOf(location) {
  const ancestors = location.ancestorOrigins;
  if (ancestors && ancestors.length) return ancestors[ancestors.length - 1];
  return location.origin;
}

export function isActiveOn(settings, site) {
  return settings.enabled && !settings.disabledSites.includes(site);
}

// Whether the fields of `site` start in Hangul.
export function startsInHangul(settings, site) {
  const remembered = settings.hangulSites[site];
  return typeof remembered === 'boolean' ? remembered : settings.hangulDefault;
}

// Keeps the state `site` was switched to (by the service worker, the one
// writer, so that two tabs switching at once lose nothing).
let writes = Promise.resolve();

export function rememberSite(site, hangul) {
  writes = writes.then(() => writeSite(site, hangul)).catch(() => {});
  return writes;
}

async function writeSite(site, hangul) {
  const {hangulSites = {}} = await chrome.storage.local.get('hangulSites');
  delete hangulSites[site];
  hangulSites[site] = hangul;
  const sites = Object.keys(hangulSites);
  for (const old of sites.slice(0, Math.max(0, sites.length - kSitesKept))) {
    delete hangulSites[old];
  }
  await chrome.storage.local.set({hangulSites});
}
