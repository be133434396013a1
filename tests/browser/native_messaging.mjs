// Speaking to `hangul-engine native-host` the way a browser does: frames of
// a 32-bit length in the machine's byte order and UTF-8 JSON, both ways.
import {spawn} from 'node:child_process';
import os from 'node:os';

const littleEndian = os.endianness() === 'LE';

export function encodeFrame(payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const header = Buffer.alloc(4);
  if (littleEndian) header.writeUInt32LE(body.length);
  else header.writeUInt32BE(body.length);
  return Buffer.concat([header, body]);
}

export function encodeLength(length) {
  const header = Buffer.alloc(4);
  if (littleEndian) header.writeUInt32LE(length);
  else header.writeUInt32BE(length);
  return header;
}

// Starts the host. `next()` resolves with the next message it writes,
// parsed; `exited` resolves with {code, stdoutRest, stderr}. `input` is
// what its standard input is: a pipe to write to, or a descriptor.
export function startHost(
  engine,
  args = ['native-host'],
  env = process.env,
  input = 'pipe',
) {
  const child = spawn(engine, args, {stdio: [input, 'pipe', 'pipe'], env});
  let buffered = Buffer.alloc(0);
  const messages = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (data) => {
    stderr += data;
  });
  child.stdout.on('data', (data) => {
    buffered = Buffer.concat([buffered, data]);
    for (;;) {
      if (buffered.length < 4) break;
      const length = littleEndian
        ? buffered.readUInt32LE(0)
        : buffered.readUInt32BE(0);
      if (buffered.length < 4 + length) break;
      const text = buffered.subarray(4, 4 + length).toString('utf8');
      buffered = buffered.subarray(4 + length);
      const message = {length, json: JSON.parse(text)};
      if (waiters.length) waiters.shift()(message);
      else messages.push(message);
    }
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code) => resolve({code, stdoutRest: buffered, stderr}));
  });
  return {
    child,
    exited,
    get stderr() {
      return stderr;
    },
    write(bytes) {
      child.stdin.write(bytes);
    },
    send(object) {
      child.stdin.write(
        encodeFrame(
          typeof object === 'string' ? object : JSON.stringify(object),
        ),
      );
    },
    // The next message's JSON; `withLength` gives {length, json}.
    next(ms = 10000, withLength = false) {
      const take = (message) => (withLength ? message : message.json);
      if (messages.length) return Promise.resolve(take(messages.shift()));
      return new Promise((resolve, reject) => {
        const timer = setTimeout(
          () =>
            reject(
              new Error(
                `no message from the host in ${ms} ms; stderr: ${stderr}`,
              ),
            ),
          ms,
        );
        waiters.push((message) => {
          clearTimeout(timer);
          resolve(take(message));
        });
      });
    },
    pending() {
      return messages.length;
    },
    end() {
      child.stdin?.end();
      return exited;
    },
  };
}

// The id a Chromium-family browser gives an extension whose manifest
// "key" is `key` (base64 of the public key's DER): the first 128 bits of
// its SHA-256, one letter a-p per hex digit.
export async function extensionIdFromKey(key) {
  const {createHash} = await import('node:crypto');
  const hex = createHash('sha256')
    .update(Buffer.from(key, 'base64'))
    .digest('hex')
    .slice(0, 32);
  return [...hex]
    .map((digit) => String.fromCharCode(97 + parseInt(digit, 16)))
    .join('');
}
