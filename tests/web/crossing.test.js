// The page and quietvault-cli read and write the same envelopes: random data of 0 to a few MB
// under random passphrases of 5 to 56 bytes, both ways, byte for byte.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib');

let browser, page, qv, dir;
before(async () => {
  browser = await lib.launch();
  dir = lib.tempDir('crossing');
  ({page} = await lib.openPage(browser, {stream: 'none', dir}));
  qv = await lib.core(page);
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

// Sizes around the format's groups of three and its 64-byte lines, a slice boundary, and MBs;
// then sizes drawn afresh at every run (named in any failure), from none to a few MB.
const sizes = [0, 1, 2, 3, 4, 56, 57, 58, 1000, 65536 + 7, 262144 - 1, 1_000_003, 3_500_000,
  crypto.randomInt(1000), crypto.randomInt(300_000), crypto.randomInt(4_000_000), crypto.randomInt(4_000_000)];
const passFile = (pass) => { const f = path.join(dir, 'pass'); fs.writeFileSync(f, Buffer.concat([pass, Buffer.from('\n')])); return f; };

// What the CLI says when it refuses, as "quietvault-cli: Caption: text".
function cliRefusal(args, input) {
  try {
    lib.runCli(args, input);
  } catch (error) {
    return error.stderr.toString().trim();
  }
  assert.fail(`quietvault-cli ${args.join(' ')} did not refuse`);
}

test('files sealed in the page open with the CLI byte for byte', async () => {
  for (const size of sizes) {
    const data = crypto.randomBytes(size);
    const pass = lib.randomPassphrase();
    const sealed = await qv.seal(data, pass);
    if (size === 0) {
      // An empty file: both refuse it, in the same words.
      const {caption, text} = sealed.result.failure || {};
      assert.equal(cliRefusal(['seal', '--passphrase-file', passFile(pass)], data), `quietvault-cli: ${caption}: ${text}`);
      continue;
    }
    assert.deepEqual(sealed.result, {ok: true}, `size ${size}`);
    const envelope = path.join(dir, 'sealed');
    fs.writeFileSync(envelope, sealed.bytes);
    const opened = lib.runCli(['open', '--passphrase-file', passFile(pass), envelope]);
    assert.ok(opened.equals(data), `size ${size}, passphrase of ${pass.length} bytes`);
  }
});

test('CLI envelopes open in the page byte for byte', async () => {
  for (const size of sizes.filter((n) => n > 0)) {  // the CLI refuses an empty file (above)
    const data = crypto.randomBytes(size);
    const pass = lib.randomPassphrase();
    const envelope = lib.runCli(['seal', '--passphrase-file', passFile(pass)], data);
    const opened = await qv.open(envelope, pass);
    assert.equal(opened.result.ok, true, `size ${size}: ${JSON.stringify({result: opened.result, asked: opened.asked})}`);
    assert.deepEqual(opened.asked, [], `size ${size}: nothing to ask`);
    assert.ok(opened.bytes.equals(data), `size ${size}, passphrase of ${pass.length} bytes`);
  }
});

// A file the browser hands over slowly (a phone, a busy machine): opening reads it in passes, and
// a pass that starts again from an earlier slice must not give up the slices a stream still owes.
// 2,434,350 bytes seal to four slices of which the last is short: the case that failed to read.
test('CLI envelopes read slowly open byte for byte', async () => {
  for (const size of [2_434_350, 3_500_000, crypto.randomInt(1_000_000, 6_000_000)]) {
    for (const delay of [1, 2, 5]) {
      const data = crypto.randomBytes(size);
      const pass = lib.randomPassphrase();
      const envelope = lib.runCli(['seal', '--passphrase-file', passFile(pass)], data);
      const opened = await page.evaluate(async (envelopeB64, passB64, delay) => {
        const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const blob = new Blob([unb64(envelopeB64)]);
        // Each piece of every stream comes `delay` ms late.
        const slowed = (stream) => {
          const reader = stream.getReader();
          return new ReadableStream({
            async pull(c) {
              await new Promise((r) => setTimeout(r, delay));
              const {done, value} = await reader.read();
              if (done) c.close(); else c.enqueue(value);
            },
            cancel: (reason) => reader.cancel(reason),
          });
        };
        const file = {size: blob.size, slice(from, to) {
          const part = blob.slice(from, to);
          return {size: part.size, stream: () => slowed(part.stream()), arrayBuffer: () => part.arrayBuffer()};
        }};
        const qv = await QuietVault.load();
        let length = 0;
        const chunks = [];
        const sink = {write: async (chunk) => { length += chunk.length; chunks.push(chunk.slice()); },
                      close: async () => {}, abort: async () => {}};
        const result = await qv.openFile(file, unb64(passB64), sink, {signal: new AbortController().signal, progress() {},
                                                                     ask: async () => false});
        qv.wipe();
        const all = new Uint8Array(length);
        let at = 0;
        for (const c of chunks) { all.set(c, at); at += c.length; }
        let text = '';
        for (let i = 0; i < all.length; i += 0x8000) text += String.fromCharCode.apply(null, all.subarray(i, i + 0x8000));
        return {result, b64: btoa(text)};
      }, envelope.toString('base64'), Buffer.from(pass).toString('base64'), delay);
      assert.deepEqual(opened.result, {ok: true, note: null}, `size ${size}, pieces ${delay} ms late`);
      assert.ok(Buffer.from(opened.b64, 'base64').equals(data), `size ${size}, pieces ${delay} ms late`);
    }
  }
});

test('texts cross both ways as the window seals them', async () => {
  const texts = ['a', 'Line one\r\nline two\r\n', 'ünïcödé ✓ 𝄞 and & ampersands & ', 'x'.repeat(20000)];
  for (const text of texts) {
    const pass = lib.randomPassphrase();
    const sealed = await qv.sealText(text, pass);
    assert.ok(sealed.envelope, JSON.stringify(sealed.failure));
    // The window's text: UTF-8, carriage returns dropped, and its zero byte sealed.
    const expected = Buffer.concat([Buffer.from(text.replace(/\r/g, '')), Buffer.from([0])]);
    assert.ok(lib.runCli(['open', '--passphrase-file', passFile(pass)], Buffer.from(sealed.envelope)).equals(expected));

    const fromCli = lib.runCli(['seal', '--text', '--passphrase-file', passFile(pass)], Buffer.from(text)).toString('latin1');
    const opened = await qv.openText(fromCli, pass);
    assert.deepEqual(opened.questions, []);
    assert.equal(opened.plain.replace(/\r\n/g, '\n'), text.replace(/\r/g, ''));
  }
});
