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
