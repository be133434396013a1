// The deployment of deploy/: Debian's nginx, unprivileged on a loopback
// port with a throwaway certificate, runs the site of
// deploy/hangul-engine.nginx.conf in front of two `serve` processes, each
// told its public origin. A person types through https:// and wss:// in
// Chromium, one tab on each process; other origins stay out.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import {mkdir, mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import net from 'node:net';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, test} from 'node:test';

import WebSocket from 'ws';

import {
  launchBrowser,
  shownText,
  startServer,
  status,
  waitFor,
} from './harness.mjs';
import {typeKeys} from './keyboard.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kSite = path.resolve(here, '../../deploy/hangul-engine.nginx.conf');
const kNginx = process.env.NGINX || '/usr/sbin/nginx';

let dir;
let port;
let origin;
let nginx;
let nginxLog = '';
const servers = [];
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The site as deployed, with this machine's port, name, certificate and
// upstream processes in place of the examples. Every replaced line must
// be there, so that the test follows the file.
function localSite(site, upstreamPorts) {
  const replacements = [
    // The redirect from port 80 needs a privileged port: left out.
    [/server \{\n {4}listen 80;[\s\S]*?\n\}\n/, ''],
    [/listen 443 ssl http2;/, `listen 127.0.0.1:${port} ssl http2;`],
    [/ *listen \[::\]:443 ssl http2;\n/, ''],
    [/server_name ime\.example;/, 'server_name localhost;'],
    [/\/etc\/ssl\/certs\/ime\.example\.pem/, path.join(dir, 'cert.pem')],
    [/\/etc\/ssl\/private\/ime\.example\.key/, path.join(dir, 'key.pem')],
    [/server 127\.0\.0\.1:8081 /, `server 127.0.0.1:${upstreamPorts[0]} `],
    [/server 127\.0\.0\.1:8082 /, `server 127.0.0.1:${upstreamPorts[1]} `],
  ];
  for (const [pattern, replacement] of replacements) {
    assert.match(site, pattern, `the site has ${pattern}`);
    site = site.replace(pattern, replacement);
  }
  return site;
}

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'hangul-deploy-'));
  port = await freePort();
  origin = `https://localhost:${port}`;
  const cert = spawnSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=localhost',
      '-addext',
      'subjectAltName=DNS:localhost',
      '-keyout',
      path.join(dir, 'key.pem'),
      '-out',
      path.join(dir, 'cert.pem'),
    ],
    {encoding: 'utf8'},
  );
  assert.equal(cert.status, 0, `openssl: ${cert.stderr}`);
  for (let i = 0; i < 2; ++i) {
    servers.push(await startServer(['--public-origin', origin]));
  }
  const upstreamPorts = servers.map((s) => new URL(s.url).port);
  const site = localSite(await readFile(kSite, 'utf8'), upstreamPorts);
  await writeFile(path.join(dir, 'site.conf'), site);
  await mkdir(path.join(dir, 'temp'));
  const temp = (name) => `${name}_temp_path ${path.join(dir, 'temp', name)};`;
  await writeFile(
    path.join(dir, 'nginx.conf'),
    `
daemon off;
worker_processes 1;
pid ${path.join(dir, 'nginx.pid')};
error_log stderr warn;
events { worker_connections 256; }
http {
  access_log off;
  ${temp('client_body')} ${temp('proxy')} ${temp('fastcgi')}
  ${temp('uwsgi')} ${temp('scgi')}
  include ${path.join(dir, 'site.conf')};
}
`,
  );
  const check = spawnSync(
    kNginx,
    ['-t', '-p', dir, '-e', 'stderr', '-c', path.join(dir, 'nginx.conf')],
    {encoding: 'utf8'},
  );
  assert.equal(check.status, 0, `nginx -t: ${check.stderr}`);
  nginx = spawn(
    kNginx,
    ['-p', dir, '-e', 'stderr', '-c', path.join(dir, 'nginx.conf')],
    {stdio: ['ignore', 'ignore', 'pipe']},
  );
  nginx.stderr.on('data', (data) => {
    nginxLog += data;
  });
  await waitFor(
    () =>
      new Promise((resolve) => {
        const socket = net.connect(port, '127.0.0.1', () => {
          socket.destroy();
          resolve(true);
        });
        socket.on('error', () => resolve(false));
      }),
    10000,
    'nginx to listen',
  );
  browser = await launchBrowser({ignoreHTTPSErrors: true});
});

after(async () => {
  await browser?.close();
  if (nginx && nginx.exitCode === null) {
    await new Promise((resolve) => {
      nginx.once('exit', resolve);
      nginx.kill('SIGQUIT'); // nginx's graceful shutdown
    });
  }
  for (const server of servers) {
    const code = await server.stop();
    assert.equal(code, 0, `a server exited with ${code}: ${server.stderr}`);
  }
  if (dir) await rm(dir, {recursive: true, force: true});
});

const connections = async () =>
  Promise.all(servers.map(async (s) => (await status(s.url)).connections));

async function openTab() {
  const page = await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(`${origin}/`);
  await page.waitForSelector('#status-connection[data-state="open"]');
  await page.waitForSelector('#status-tables[data-state="loaded"]', {
    timeout: 60000,
  });
  await page.focus('#text');
  return page;
}

test('typing through TLS and the proxy, one tab on each process', async () => {
  const first = await openTab();
  const firstOn = (await connections()).indexOf(1);
  assert.deepEqual((await connections()).sort(), [0, 1]);
  const second = await openTab();
  assert.deepEqual(
    await connections(),
    [1, 1],
    'the second tab went to the other process',
  );

  await typeKeys(first, 'dkssudgktpdy. gksrmf!');
  await typeKeys(second, 'gksrnr{F9}');
  await second.waitForSelector('[data-hangul-ime] .candidates:not([hidden])');
  await typeKeys(second, '{Enter}');
  await first.waitForSelector('#status[aria-busy="false"]', {
    state: 'attached',
  });
  await second.waitForSelector('#status[aria-busy="false"]', {
    state: 'attached',
  });
  assert.equal((await shownText(first)).text, '안녕하세요. 한글!');
  assert.match(
    (await shownText(second)).text,
    /^[\u4e00-\u9fff]{2}$/,
    'a Hanja candidate replaced 한국',
  );
  assert.deepEqual([...first.errors, ...second.errors], []);

  await first.close();
  await waitFor(
    async () => (await connections())[firstOn] === 0,
    10000,
    'the closed tab to free its instance',
  );
  await second.close();
  assert.equal(nginxLog.match(/\[(emerg|alert|crit)\]/), null, nginxLog);
});

test('the proxy admits the public origin and refuses others', async () => {
  const open = (from) =>
    new Promise((resolve) => {
      const socket = new WebSocket(`wss://localhost:${port}/engine`, {
        origin: from,
        rejectUnauthorized: false,
      });
      socket.on('open', () => {
        socket.send(JSON.stringify({app: 'ime', text: 'gks', num: 0}));
      });
      socket.on('message', (data) => {
        resolve(`${data}`);
        socket.close();
      });
      socket.on('unexpected-response', (request, response) => {
        resolve(response.statusCode);
        socket.terminate();
      });
      socket.on('error', (error) => resolve(error.message));
    });
  assert.equal(
    await open(origin),
    '["SUCCESS",[["gks",["한"],[3],{"candidate_type":[0],' +
      '"is_confident":[1],"matched_length":[3]}]]]\n',
  );
  assert.equal(await open('https://evil.example'), 403);
  assert.equal(await open(`http://localhost:${port}`), 403);
  const monitoring = await fetch(`${origin}/status`).catch(() => null);
  assert.ok(
    monitoring === null || monitoring.status === 404,
    '/status is not served to the outside',
  );
});
