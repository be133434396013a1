// Whether the engine instance has its tables: they count as loaded once
// both answer, "가" from hanja.txt and "ㄱ" from symbol.txt. An instance
// answers at once while it loads them, with no candidates, so the probe
// asks again every kProbeDelay ms, and after kProbePatience tries reports
// them missing (but still asks, less often).

import {parseResult} from './engine_client.js';

const kProbeDelay = 250;
const kProbePatience = 40;

// Starts probing over `client`; report(state) is called with 'loading',
// 'loaded' or 'missing' as it learns. Returns a function that stops the
// probe; a probe whose connection drops stops by itself.
export function probeTables(client, app, report) {
  let stopped = false;
  let timer = 0;
  const found = (reply) => {
    const result = parseResult(reply);
    return result !== null && result.candidates.length > 0;
  };
  const attempt = async (count) => {
    let replies;
    try {
      replies = await Promise.all([
        client.request({app, text: '가', num: 1}),
        client.request({app, text: 'ㄱ', num: 1}),
      ]);
    } catch (error) {
      return; // disconnected: the next connection probes again
    }
    if (stopped) return;
    if (replies.every(found)) {
      report('loaded');
      return;
    }
    report(count >= kProbePatience ? 'missing' : 'loading');
    timer = setTimeout(
      () => attempt(count + 1),
      count >= kProbePatience ? 8 * kProbeDelay : kProbeDelay,
    );
  };
  report('loading');
  attempt(1);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
