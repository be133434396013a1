// `hangul-engine native-host` through its pipes, as a browser drives it,
// and the commands that install it. No browser.
import assert from 'node:assert/strict';
import {
  mkdir,
  mkdtemp,
  open,
  readdir,
  readFile,
  rm,
  stat,
  writeFile,
} from 'node:fs/promises';
import {execFile} from 'node:child_process';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {promisify} from 'node:util';
import {test} from 'node:test';

import {buildDir, engine, waitFor} from './harness.mjs';
import {
  encodeFrame,
  encodeLength,
  extensionIdFromKey,
  startHost,
} from './native_messaging.mjs';

const run = promisify(execFile);
const sourceDir = path.resolve(import.meta.dirname, '../..');
// The add-on id of the extension in Firefox, from the manifest the build
// makes for it.
const geckoId = JSON.parse(
  await readFile(
    path.join(buildDir, 'extension-firefox', 'manifest.json'),
    'utf8',
  ),
).browser_specific_settings.gecko.id;
const keys = (text) => JSON.stringify({app: 'ime', text, num: 0});

test('instances interleave, each with its own layout and reply order', async () => {
  const host = startHost(engine);
  host.send({
    instance: 7,
    message: JSON.stringify({app: 'ime', keyboard: '39'}),
  });
  // Frames in one write, and one frame dribbled a byte at a time.
  host.write(
    Buffer.concat([
      encodeFrame(JSON.stringify({instance: 1, message: keys('dkssud')})),
      encodeFrame(JSON.stringify({instance: 7, message: keys('jf')})),
    ]),
  );
  const split = encodeFrame(JSON.stringify({instance: 1, message: keys('gk')}));
  for (const byte of split) host.write(Buffer.from([byte]));

  const replies = [await host.next(), await host.next(), await host.next()];
  assert.deepEqual(
    replies.map((r) => r.instance),
    [1, 7, 1],
  );
  assert.equal(JSON.parse(replies[0].message)[1][0][1].join(''), '안녕');
  // "jf" on Sebeolsik 390 is 아 (ㅇ then ㅏ), which "2" would read as ㅓㄹ.
  assert.equal(JSON.parse(replies[1].message)[1][0][1].join(''), '아');
  assert.equal(JSON.parse(replies[2].message)[1][0][1].join(''), '하');
  assert.equal((await host.end()).code, 0);
});

test('instances find Hanja in the bundled tables', async () => {
  const host = startHost(engine);
  const candidates = await waitFor(
    async () => {
      host.send({instance: 3, message: keys('한국')});
      const [, [[, list]]] = JSON.parse((await host.next()).message);
      return list;
    },
    10000,
    'the tables',
  );
  assert.ok(candidates.includes('韓國'), candidates.join(' '));
  await host.end();
});

test('bad frames get an error and the host goes on', async () => {
  const host = startHost(engine);
  const cases = [
    ['not JSON', encodeFrame('{"instance":'), {error: 'Frame is not JSON'}],
    [
      'not UTF-8 JSON text',
      encodeFrame(Buffer.from([0xff, 0xfe])),
      {error: 'Frame is not JSON'},
    ],
    [
      'no instance',
      encodeFrame('{"message":"x"}'),
      {error: "Member 'instance' is not an integer from 0 to 2^53-1"},
    ],
    [
      'message not a string',
      encodeFrame('{"instance":5,"message":5}'),
      {instance: 5, error: "Member 'message' is not a string"},
    ],
  ];
  for (const [, bytes] of cases) host.write(bytes);
  for (const [name, , expected] of cases) {
    assert.deepEqual(await host.next(), expected, name);
  }
  host.send({instance: 5, message: keys('rk')});
  assert.equal((await host.next()).instance, 5);
  await host.end();
});

test('a reply over the browser limit is an error; the next one is not', async () => {
  const host = startHost(engine);
  host.send({instance: 1, message: keys('rk'.repeat(200000))});
  host.send({instance: 1, message: keys('rk'.repeat(20000))});
  const large = await host.next(30000, true);
  assert.equal(large.json.instance, 1);
  assert.equal(large.json.error, 'Reply is longer than 1 MiB');
  assert.ok(large.json.length > 1024 * 1024);
  const fitting = await host.next(30000, true);
  assert.ok(fitting.length <= 1024 * 1024 && fitting.length > 100000);
  assert.equal(JSON.parse(fitting.json.message)[0], 'SUCCESS');
  await host.end();
});

test('an over-long length, then the end of input mid-frame', async () => {
  const host = startHost(engine);
  host.send({instance: 1, message: keys('rk')});
  host.write(encodeLength(64 * 1024 * 1024 + 1));
  host.write(Buffer.from('abc'));
  const {code, stdoutRest, stderr} = await host.end();
  assert.equal(code, 0, stderr);
  // Errors about the framing are written at once; the reply may follow.
  const written = [await host.next(), await host.next(), await host.next()];
  assert.equal(written.filter((m) => m.instance === 1 && m.message).length, 1);
  assert.deepEqual(
    written.filter((m) => m.error),
    [
      {error: 'Frame is longer than 64 MiB', length: 67108865},
      {error: 'Input ended inside a frame', length: 3},
    ],
  );
  assert.equal(stdoutRest.length, 0);
});

test('input that is a file or empty is read to its end as a pipe is', async () => {
  const dir = await mkdtemp(path.join(tmpdir(), 'hangul-native-input-'));
  try {
    const file = path.join(dir, 'frames');
    await writeFile(
      file,
      Buffer.concat([
        encodeFrame(JSON.stringify({instance: 1, message: keys('dkssud')})),
        encodeFrame(
          JSON.stringify({
            instance: 2,
            message: '{"app":"ime","keyboard":"39"}',
          }),
        ),
        encodeFrame(JSON.stringify({instance: 2, message: keys('jf')})),
        encodeLength(10),
        Buffer.from('abc'),
      ]),
    );
    const input = await open(file);
    const host = startHost(engine, ['native-host'], process.env, input.fd);
    // The layout switch has no reply; an error about the framing may come
    // before the replies of the frames ahead of it.
    const written = [await host.next(), await host.next(), await host.next()];
    assert.equal((await host.exited).code, 0, host.stderr);
    await input.close();
    const reply = (n) =>
      JSON.parse(written.find((m) => m.instance === n).message)[1][0][1].join(
        '',
      );
    assert.equal(reply(1), '안녕');
    assert.equal(reply(2), '아'); // "jf" on Sebeolsik 390
    assert.deepEqual(
      written.filter((m) => m.error),
      [{error: 'Input ended inside a frame', length: 3}],
    );
    assert.equal(host.pending(), 0);

    const nothing = await open('/dev/null');
    const idle = startHost(engine, ['native-host'], process.env, nothing.fd);
    const {code, stdoutRest} = await idle.exited;
    await nothing.close();
    assert.equal(code, 0);
    assert.equal(stdoutRest.length + idle.pending(), 0);
  } finally {
    await rm(dir, {recursive: true, force: true});
  }
});

test('started as a browser starts it, with the origin as argument', async () => {
  const host = startHost(engine, [
    'chrome-extension://meemhmcocbmlempdkpehkbghojhbcmlf/',
    '--parent-window=0',
  ]);
  host.send({instance: 2, message: keys('rk')});
  assert.equal((await host.next()).instance, 2);
  assert.equal((await host.end()).code, 0);
});

test('install-native-host writes the manifest the extension needs', async () => {
  const profile = await mkdtemp(path.join(tmpdir(), 'hangul-native-'));
  try {
    const installed = await run(engine, [
      'install-native-host',
      '--user-data-dir',
      profile,
    ]);
    const file = path.join(
      profile,
      'NativeMessagingHosts',
      'hangul_engine.native_host.json',
    );
    assert.match(installed.stdout, /hangul_engine\.native_host\.json/);
    const manifest = JSON.parse(await readFile(file, 'utf8'));
    const extension = JSON.parse(
      await readFile(
        path.join(sourceDir, 'extension', 'manifest.json'),
        'utf8',
      ),
    );
    const id = await extensionIdFromKey(extension.key);
    assert.deepEqual(manifest, {
      name: 'hangul_engine.native_host',
      description: manifest.description,
      path: path.resolve(engine),
      type: 'stdio',
      allowed_origins: [`chrome-extension://${id}/`],
    });

    await run(engine, ['uninstall-native-host', '--user-data-dir', profile]);
    await assert.rejects(stat(file));
    // Uninstalling twice is not an error.
    await run(engine, ['uninstall-native-host', '--user-data-dir', profile]);

    await assert.rejects(
      run(engine, [
        'install-native-host',
        '--browser',
        'firefox',
        '--user-data-dir',
        profile,
      ]),
      (error) => error.code === 2,
    );
  } finally {
    await rm(profile, {recursive: true, force: true});
  }
});

// A home with nothing in it, and a PATH of its own where a browser is
// "installed" by putting a program of its name there.
async function freshHome(programs = []) {
  const home = await mkdtemp(path.join(tmpdir(), 'hangul-home-'));
  const bin = path.join(home, 'bin');
  await mkdir(bin);
  for (const program of programs) {
    await writeFile(path.join(bin, program), '#!/bin/sh\n', {mode: 0o755});
  }
  return {home, env: {HOME: home, XDG_CONFIG_HOME: '', PATH: bin}};
}

const kUserFiles = {
  chromium:
    '.config/chromium/NativeMessagingHosts/hangul_engine.native_host.json',
  chrome:
    '.config/google-chrome/NativeMessagingHosts/hangul_engine.native_host.json',
  firefox: '.mozilla/native-messaging-hosts/hangul_engine.native_host.json',
};

async function present(home) {
  const found = [];
  for (const [browser, file] of Object.entries(kUserFiles)) {
    if (
      await stat(path.join(home, file)).then(
        () => true,
        () => false,
      )
    ) {
      found.push(browser);
    }
  }
  return found;
}

test('install-native-host with no option: every browser the user has', async () => {
  // [programs on PATH, folders in home, the browsers registered]
  const cases = [
    [['chromium', 'firefox-esr'], [], ['chromium', 'firefox']],
    [['google-chrome-stable'], [], ['chrome']],
    [[], ['.mozilla'], ['firefox']],
    [[], ['.config/chromium'], ['chromium']],
  ];
  for (const [programs, folders, expected] of cases) {
    const {home, env} = await freshHome(programs);
    try {
      for (const folder of folders)
        await mkdir(path.join(home, folder), {recursive: true});
      const {stdout} = await run(engine, ['install-native-host'], {env});
      assert.deepEqual(await present(home), expected, `${programs} ${folders}`);
      // It says what it wrote, where.
      for (const browser of expected) {
        assert.ok(
          stdout.includes(path.join(home, kUserFiles[browser])),
          stdout,
        );
      }
      if (expected.includes('firefox')) {
        const manifest = JSON.parse(
          await readFile(path.join(home, kUserFiles.firefox)),
        );
        assert.deepEqual(manifest.allowed_extensions, [geckoId]);
        assert.equal(manifest.path, path.resolve(engine));
        assert.equal(manifest.allowed_origins, undefined);
      }
      // Removing with no option removes them all.
      await run(engine, ['uninstall-native-host'], {env});
      assert.deepEqual(await present(home), []);
    } finally {
      await rm(home, {recursive: true, force: true});
    }
  }
  // No browser at all: nothing written, and it says what to do.
  const {home, env} = await freshHome();
  try {
    await assert.rejects(
      run(engine, ['install-native-host'], {env}),
      (error) => error.code === 2 && /--browser/.test(error.stderr),
    );
    await run(engine, ['install-native-host', '--browser', 'firefox'], {env});
    assert.deepEqual(await present(home), ['firefox']);
  } finally {
    await rm(home, {recursive: true, force: true});
  }
});

test("install-native-host --system writes each browser's system folder", async () => {
  const root = await mkdtemp(path.join(tmpdir(), 'hangul-root-'));
  try {
    await run(engine, [
      'install-native-host',
      '--system',
      '--root',
      root,
      '--program',
      '/usr/bin/hangul-engine',
    ]);
    const folders = {
      'etc/chromium/native-messaging-hosts': 'allowed_origins',
      'etc/opt/chrome/native-messaging-hosts': 'allowed_origins',
      'usr/lib/mozilla/native-messaging-hosts': 'allowed_extensions',
    };
    for (const [folder, key] of Object.entries(folders)) {
      const file = path.join(root, folder, 'hangul_engine.native_host.json');
      const manifest = JSON.parse(await readFile(file, 'utf8'));
      assert.equal(manifest.path, '/usr/bin/hangul-engine');
      assert.equal(manifest[key].length, 1, folder);
      assert.equal((await stat(file)).mode & 0o777, 0o644);
    }
    await run(engine, ['uninstall-native-host', '--system', '--root', root]);
    for (const folder of Object.keys(folders)) {
      assert.deepEqual(await readdir(path.join(root, folder)), []);
    }
    // Options that do not go together.
    for (const args of [
      ['--root', root],
      ['--system', '--user-data-dir', root],
      ['--browser', 'opera'],
      ['--program', 'relative'],
    ]) {
      await assert.rejects(
        run(engine, ['install-native-host', ...args]),
        (error) => error.code === 2,
        args.join(' '),
      );
    }
  } finally {
    await rm(root, {recursive: true, force: true});
  }
});

test('started as Firefox starts it: the manifest path and the add-on id', async () => {
  const host = startHost(engine, [
    '/usr/lib/mozilla/native-messaging-hosts/hangul_engine.native_host.json',
    geckoId,
  ]);
  host.send({instance: 3, message: keys('rk')});
  assert.equal((await host.next()).instance, 3);
  assert.equal((await host.end()).code, 0);
});
