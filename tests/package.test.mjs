// The Debian package, installed as a person installs it but into a
// throwaway root (dpkg --root with an empty database of its own), then
// removed: its files, the host manifests of the three browsers, the
// installed program run from there, and nothing left behind.
// HANGUL_DEB names the package; scripts/test-package builds it and runs
// this.
import assert from 'node:assert/strict';
import {execFile, spawn} from 'node:child_process';
import {createHash} from 'node:crypto';
import {
  lstat,
  mkdir,
  mkdtemp,
  readdir,
  readFile,
  readlink,
  realpath,
  rm,
  stat,
  symlink,
  writeFile,
} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {promisify} from 'node:util';

const run = promisify(execFile);
const deb = process.env.HANGUL_DEB;
const share = 'usr/share/hangul-engine';
let root;

// Every file and link under `dir`, relative to it, folders left out.
async function filesUnder(dir, prefix = '') {
  const found = [];
  for (const entry of await readdir(path.join(dir, prefix), {
    withFileTypes: true,
  })) {
    const name = path.join(prefix, entry.name);
    if (entry.isDirectory()) {
      found.push(...(await filesUnder(dir, name)));
    } else {
      found.push(name);
    }
  }
  return found.sort();
}

const dpkg = (...args) => run('dpkg', [`--root=${root}`, ...args]);
const json = async (file) =>
  JSON.parse(await readFile(path.join(root, file), 'utf8'));

before(async () => {
  assert.ok(deb, 'HANGUL_DEB names the package to test');
  root = await mkdtemp(path.join(tmpdir(), 'hangul-root-'));
  // An empty dpkg database: nothing else is installed in this root, so
  // the dependencies (libc6, libhangul-data...) are taken as met; the
  // maintainer scripts run outside it, told the root by DPKG_ROOT.
  for (const folder of ['var/lib/dpkg/info', 'var/lib/dpkg/updates']) {
    await mkdir(path.join(root, folder), {recursive: true});
  }
  await writeFile(path.join(root, 'var/lib/dpkg/status'), '');
  await dpkg(
    '--force-depends',
    '--force-script-chrootless',
    '--log=/dev/null',
    '--install',
    deb,
  );
});
after(async () => {
  if (root) await rm(root, {recursive: true, force: true});
});

test('the dependencies come from the libraries it links, and this system has them', async () => {
  const {stdout} = await run('dpkg-deb', ['--field', deb, 'Depends']);
  assert.match(stdout, /\blibc6 \(>= /);
  assert.match(stdout, /\blibhangul-data\b/);
  // Each one is installed here, at a version that satisfies it.
  const {stdout: simulated} = await run('dpkg', [
    '--dry-run',
    '--install',
    deb,
  ]);
  assert.doesNotMatch(simulated, /dependency problems|depends on/i);
});

test('the program, its page, man page, unit and examples', async () => {
  const files = await filesUnder(root);
  for (const file of [
    'usr/bin/hangul-engine',
    `${share}/page/index.html`,
    `${share}/page/ime/ime.js`,
    `${share}/chromium/manifest.json`,
    `${share}/chromium/ime/ime.js`,
    `${share}/firefox/manifest.json`,
    `${share}/firefox/ime/ime.js`,
    `${share}/page/ime/hanja_meanings.json`,
    `${share}/chromium/ime/hanja_meanings.json`,
    `${share}/firefox/ime/hanja_meanings.json`,
    `${share}/hangul-engine-extension.zip`,
    `${share}/hangul-engine-extension-firefox.zip`,
    'usr/share/man/man1/hangul-engine.1.gz',
    'lib/systemd/system/hangul-engine@.service',
    'usr/share/doc/hangul-engine/examples/hangul-engine.nginx.conf',
    'usr/share/doc/hangul-engine/copyright',
  ]) {
    assert.ok(files.includes(file), `${file} is installed`);
  }
  assert.equal(
    (await stat(path.join(root, 'usr/bin/hangul-engine'))).mode & 0o777,
    0o755,
  );
  // The tables are libhangul-data's, linked; Debian's Chromium loads what
  // its extensions folder holds.
  assert.match(
    await readlink(path.join(root, share, 'page/hanja.txt')),
    /libhangul\/hanja\/hanja\.txt$/,
  );
  assert.equal(
    await realpath(
      path.join(root, 'usr/share/chromium/extensions/hangul-engine'),
    ),
    await realpath(path.join(root, share, 'chromium')),
  );
  // The unit runs the installed program and is enabled nowhere.
  const unit = await readFile(
    path.join(root, 'lib/systemd/system/hangul-engine@.service'),
    'utf8',
  );
  assert.match(unit, /^ExecStart=\/usr\/bin\/hangul-engine serve /m);
  assert.ok(
    !files.some((file) => file.startsWith('etc/systemd/')),
    'no unit enabled',
  );
  // The zips hold the manifest at their top, as the stores want.
  for (const zip of [
    'hangul-engine-extension.zip',
    'hangul-engine-extension-firefox.zip',
  ]) {
    const {stdout} = await run('cmake', [
      '-E',
      'tar',
      'tf',
      path.join(root, share, zip),
    ]);
    assert.ok(stdout.split('\n').includes('manifest.json'), zip);
  }
});

test('the host is registered for every user of Chromium, Chrome and Firefox', async () => {
  const chromium = await json(`${share}/chromium/manifest.json`);
  const firefox = await json(`${share}/firefox/manifest.json`);
  // Chromium's id of an extension: the first 128 bits of the SHA-256 of its
  // public key, in the letters a to p.
  const id = createHash('sha256')
    .update(Buffer.from(chromium.key, 'base64'))
    .digest('hex')
    .slice(0, 32)
    .replace(/./g, (digit) => String.fromCharCode(97 + parseInt(digit, 16)));
  const host = {
    name: 'hangul_engine.native_host',
    path: '/usr/bin/hangul-engine',
    type: 'stdio',
  };
  const origins = {allowed_origins: [`chrome-extension://${id}/`]};
  for (const [folder, admits] of [
    ['etc/chromium/native-messaging-hosts', origins],
    ['etc/opt/chrome/native-messaging-hosts', origins],
    [
      'usr/lib/mozilla/native-messaging-hosts',
      {allowed_extensions: [firefox.browser_specific_settings.gecko.id]},
    ],
  ]) {
    const manifest = await json(`${folder}/hangul_engine.native_host.json`);
    const {description, ...rest} = manifest;
    assert.ok(description, folder);
    assert.deepEqual(rest, {...host, ...admits}, folder);
  }
  assert.equal(
    firefox.background.scripts[0],
    chromium.background.service_worker,
  );
  assert.equal(firefox.key, undefined);
});

// Runs the installed program with `args`, `input` on its standard input.
function runInstalled(args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(root, 'usr/bin/hangul-engine'), args);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => {
      stdout += data;
    });
    child.stderr.on('data', (data) => {
      stderr += data;
    });
    child.on('error', reject);
    child.on('exit', (code) => resolve({code, stdout, stderr}));
    child.stdin.end(input);
  });
}

test('the installed program composes, converts and serves its page', async () => {
  // libhangul-data, on which the package depends, as this system has it.
  const data = path.join(root, 'usr/share/libhangul');
  await symlink('/usr/share/libhangul', data);
  try {
    const {code, stdout} = await runInstalled(
      [],
      [
        JSON.stringify({app: 'ime', text: 'gks', num: 0}),
        JSON.stringify({app: 'ime', text: '대한민국', num: 1}),
      ].join('\n') + '\n',
    );
    assert.equal(code, 0);
    const [keys, hanja] = stdout
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line));
    assert.deepEqual(keys[1][0][1], ['한']);
    assert.deepEqual(
      hanja[1][0][1],
      ['大韓民國'],
      'the tables of the installed page',
    );

    const server = spawn(path.join(root, 'usr/bin/hangul-engine'), [
      'serve',
      '--port',
      '0',
    ]);
    try {
      const url = await new Promise((resolve, reject) => {
        let out = '';
        server.stdout.on('data', (chunk) => {
          out += chunk;
          const match = /(http:\/\/\S+\/)/.exec(out);
          if (match) resolve(match[1]);
        });
        server.on('exit', (exitCode) =>
          reject(new Error(`serve exited with ${exitCode}`)),
        );
      });
      const page = await fetch(url);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /<html/i);
    } finally {
      server.kill('SIGTERM');
    }
  } finally {
    await rm(data);
  }
});

test('removed, it leaves nothing behind', async () => {
  await dpkg(
    '--force-script-chrootless',
    '--log=/dev/null',
    '--purge',
    'hangul-engine',
  );
  const left = (await filesUnder(root)).filter(
    (file) => !file.startsWith('var/lib/dpkg/'),
  );
  assert.deepEqual(left, []);
  // Nor any folder of its own.
  for (const folder of [
    share,
    'usr/share/doc/hangul-engine',
    'etc/chromium',
    'usr/lib/mozilla',
    'usr/share/chromium',
  ]) {
    await assert.rejects(lstat(path.join(root, folder)), folder);
  }
});
