// The person's settings, in chrome.storage.local, read by the popup and
// by every content script:
//   enabled        the extension on or off everywhere
//   layout         the layout id of every field (web/ime/ime.js kLayouts)
//   disabledSites  origins where the extension stays out of the way
export const kDefaults = Object.freeze({
  enabled: true,
  layout: '2',
  disabledSites: [],
});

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
