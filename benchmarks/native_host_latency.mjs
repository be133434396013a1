// The native host's round trip as the browser meets it: one framed
// request at a time, paced as keys are typed, the next sent some time after
// the reply. Hosts given with --vs run in the same process turn by turn,
// request by request, so that they share the machine's state; `cat` as an
// echo host gives the floor of the two pipes.
//
//   node benchmarks/native_host_latency.mjs [--host build/hangul-engine]
//       [--vs OTHER_PROGRAM]... [--requests 200] [--gap 20]
import {spawn} from 'node:child_process';
import {parseArgs} from 'node:util';
import path from 'node:path';

const {values: options} = parseArgs({
  options: {
    host: {type: 'string', default: 'build/hangul-engine'},
    vs: {type: 'string', multiple: true, default: []},
    requests: {type: 'string', default: '200'},
    gap: {type: 'string', default: '20'},
  },
});

function frame(json) {
  const body = Buffer.from(json, 'utf8');
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length);
  return Buffer.concat([header, body]);
}

// A host process and a way to send one frame and wait for one back.
function start(program) {
  const page = path.resolve('build/page');
  const child =
    program === 'cat'
      ? spawn('cat', [], {stdio: ['pipe', 'pipe', 'inherit']})
      : spawn(program, ['native-host', '--page', page], {
          stdio: ['pipe', 'pipe', 'inherit'],
        });
  let buffered = Buffer.alloc(0);
  let waiting = null;
  child.stdout.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    while (buffered.length >= 4) {
      const length = buffered.readUInt32LE(0);
      if (buffered.length < 4 + length) break;
      const body = buffered.subarray(4, 4 + length).toString('utf8');
      buffered = buffered.subarray(4 + length);
      const resolve = waiting;
      waiting = null;
      resolve?.(body);
    }
  });
  return {
    name: program,
    child,
    ask(json) {
      return new Promise((resolve) => {
        waiting = resolve;
        child.stdin.write(frame(json));
      });
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

const hosts = [options.host, ...options.vs].map(start);
const times = hosts.map(() => []);
const keys = 'rkskekfkakqktkdkwkckzkxkvkgk';
// Each host's first answer loads its tables: not a key's cost.
for (const host of hosts) {
  const reply = await host.ask(
    JSON.stringify({instance: 1, message: '{"app":"ime","text":"rk","num":0}'}),
  );
  if (host.name !== 'cat' && !reply.includes('SUCCESS')) {
    throw new Error(`${host.name} answered ${reply}`);
  }
}
for (let i = 0; i < Number(options.requests); ++i) {
  const text = keys.slice(0, 1 + (i % keys.length));
  const json = JSON.stringify({
    instance: 1,
    message: JSON.stringify({app: 'ime', text, num: 0}),
  });
  for (const [k, host] of hosts.entries()) {
    await sleep(Number(options.gap));
    const begin = process.hrtime.bigint();
    await host.ask(json);
    times[k].push(Number(process.hrtime.bigint() - begin) / 1e6);
  }
}
for (const [k, host] of hosts.entries()) {
  const sorted = times[k].sort((a, b) => a - b);
  console.log(
    `${host.name}: round trip p50 ${percentile(sorted, 0.5).toFixed(3)} ms,` +
      ` p90 ${percentile(sorted, 0.9).toFixed(3)} ms,` +
      ` p99 ${percentile(sorted, 0.99).toFixed(3)} ms` +
      ` (${sorted.length} requests)`,
  );
  host.child.stdin.end();
}
