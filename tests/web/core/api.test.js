// The page's core (web/core/qvcore.js over the WebAssembly module) under node, with node's Blob
// standing in for a File: the vectors of tests/data open to their expected bytes and messages,
// its envelopes equal quietvault-cli's byte for byte both ways, files are read in slices and
// never whole, and Cancel stops the work with nothing delivered.
//   QV_WEB_MODULE=build/web/web/quietvault-core.js QV_CLI=build/cli/quietvault-cli node api.test.js
'use strict';
const assert = require('assert');
const { Blob } = require('buffer');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '../../..');
const data = path.join(root, 'tests/data');
const cli = process.env.QV_CLI;
const QuietVault = require(path.join(root, 'web/core/qvcore.js'));
const createModule = require(path.resolve(process.env.QV_WEB_MODULE));
const vectorPass = new TextEncoder().encode('quietvault test vectors');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-web-core-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

let failures = 0;
async function check(name, fn) {
  try {
    await fn();
  } catch (e) {
    failures++;
    console.error(`FAIL ${name}: ${e.stack || e}`);
  }
}

// A sink that keeps what it is given, and records how it was ended.
function memorySink() {
  const chunks = [];
  return {
    chunks,
    closed: false,
    aborted: false,
    async write(chunk) {
      chunks.push(Buffer.from(chunk));
    },
    async close() {
      this.closed = true;
    },
    async abort() {
      this.aborted = true;
    },
    bytes() {
      return Buffer.concat(this.chunks);
    },
  };
}

// A Blob that records every piece it hands over: a slice read whole, or a piece of a slice's stream.
function watchedBlob(bytes) {
  const blob = new Blob([bytes]);
  const slices = [];
  const requests = [];
  return {
    size: blob.size,
    slices,
    requests,
    slice(start, end) {
      const part = blob.slice(start, end);
      requests.push(part.size);
      return {
        size: part.size,
        arrayBuffer() {
          slices.push(part.size);
          return part.arrayBuffer();
        },
        stream() {
          const stream = part.stream();
          return {
            getReader(options) {
              const reader = stream.getReader(options);
              return {
                async read(view) {
                  const got = await reader.read(view);
                  slices.push(view ? view.byteLength : got.value ? got.value.length : 0);
                  return got;
                },
                cancel: (why) => reader.cancel(why),
              };
            },
          };
        },
      };
    },
  };
}

function runCli(args, passBytes, input) {
  const pw = path.join(tmp, 'pass');
  fs.writeFileSync(pw, passBytes);
  return execFileSync(cli, [...args, '--passphrase-file', pw], { input, maxBuffer: 1 << 30 });
}

// 5 to 56 random bytes, none zero and no line end (the CLI takes the passphrase file's first line).
function randomPass() {
  const n = 5 + crypto.randomInt(52);
  return Uint8Array.from(crypto.randomBytes(n), (b) => (b === 0 || b === 10 || b === 13 ? 65 : b));
}

// The captions tests/data/README.md gives each failure_* vector.
function failureCaptions() {
  const table = {};
  for (const m of fs.readFileSync(path.join(data, 'README.md'), 'utf8').matchAll(/^\| `(failure_[^`]+)` \|[^|]*\| (.+?) \|$/gm))
    table[m[1]] = m[2];
  return table;
}

(async () => {
  const qv = await QuietVault.load(createModule);

  await check('every envelope_* and repaired_* vector opens to its bytes', async () => {
    const names = fs.readdirSync(path.join(data, 'opened')).filter((n) => n.endsWith('.txt'));
    assert(names.length > 20, 'vectors missing');
    for (const name of names) {
      const sink = memorySink();
      const asked = [];
      const result = await qv.openFile(new Blob([fs.readFileSync(path.join(data, name))]), vectorPass, sink, {
        ask: async (q) => asked.push(q) > 0,
      });
      // More characters than the length field calls for: the desktop program asks (Yes here).
      const asks = name === 'envelope_extra_body_characters.txt';
      assert.deepStrictEqual(asked.map((q) => q.caption), asks ? ['Damaged Message'] : [], `${name}: asked`);
      assert.strictEqual(result.ok, true, `${name}: ${JSON.stringify(result)}`);
      assert(sink.closed, `${name}: not closed`);
      assert(sink.bytes().equals(fs.readFileSync(path.join(data, 'opened', name))), `${name}: wrong bytes`);
      // The repairs are told, as quietvault-cli tells them.
      assert.strictEqual(result.note !== null, name.startsWith('repaired_'), `${name}: note ${result.note}`);
    }
  });

  await check('every failure_* vector fails with its caption, writing nothing', async () => {
    const captions = failureCaptions();
    assert(Object.keys(captions).length > 10, 'captions missing');
    for (const [name, caption] of Object.entries(captions)) {
      const sink = memorySink();
      const result = await qv.openFile(new Blob([fs.readFileSync(path.join(data, name))]), vectorPass, sink, {});
      assert(result.failure, `${name}: ${JSON.stringify(result)}`);
      assert.strictEqual(result.failure.caption, caption, name);
      assert(sink.aborted && !sink.closed && sink.chunks.length === 0, `${name}: sink`);
      const text = await qv.openText(fs.readFileSync(path.join(data, name), 'latin1'), vectorPass);
      if (!name.includes('after_zero')) assert.strictEqual(text.failure && text.failure.caption, caption, `${name} as text`);
    }
  });

  await check('a damaged envelope asks before writing; No writes nothing, Yes writes it', async () => {
    for (const [name, asks] of [['damaged_cut_short.txt', true], ['damaged_quoted_partly.txt', true], ['damaged_outside_alphabet.txt', true], ['damaged_pad_field.txt', true]]) {
      const bytes = fs.readFileSync(path.join(data, name));
      for (const answer of [false, true]) {
        const sink = memorySink();
        const asked = [];
        const result = await qv.openFile(new Blob([bytes]), vectorPass, sink, {
          ask: async (q) => {
            asked.push(q);
            assert.strictEqual(sink.chunks.length, 0, 'written before the answer');
            return answer;
          },
        });
        assert.strictEqual(asked.length, asks ? 1 : 0, `${name}: questions`);
        if (asks) assert.strictEqual(asked[0].caption, 'Damaged Message', name);
        if (asks && !answer) {
          assert.deepStrictEqual(result, { cancelled: true }, name);
          assert(sink.aborted && sink.chunks.length === 0, `${name}: written`);
        } else {
          assert.strictEqual(result.ok, true, `${name}: ${JSON.stringify(result)}`);
        }
      }
      // The window asks the same about its text; the damage comes first, and alone.
      const text = await qv.openText(bytes.toString('latin1'), vectorPass);
      assert.strictEqual(text.questions.length, 1, `${name}: window questions`);
      assert.strictEqual(text.questions[0].caption, asks ? 'Damaged Message' : 'Wrong Passphrase?', name);
    }
  });

  await check('the passphrase rule', async () => {
    const enc = (s) => new TextEncoder().encode(s);
    for (const [pass, caption] of [
      [enc('abcd'), 'Encryption Key Is Too Short!'],
      [enc('abcde'), null],
      [enc('x'.repeat(56)), null],
      [enc('x'.repeat(57)), 'Encryption Key Is Too Long!'],
      [Uint8Array.of(97, 98, 0, 99, 100, 101), 'Encryption Key Is Not Valid!'],
    ]) {
      const f = qv.keyFailure(pass);
      assert.strictEqual(f && f.caption, caption, `${pass.length} bytes`);
      const sealed = await qv.sealText('hello', pass);
      assert.strictEqual(sealed.failure ? sealed.failure.caption : null, caption, 'sealText');
    }
  });

  await check('files sealed here equal quietvault-cli seal, its zero byte after, and open back', async () => {
    for (const size of [1, 2, 3, 56, 57, 58, 1000, 262656, 262657, 33 * 1024 * 1024 + 5]) {
      const plain = crypto.randomBytes(size);
      const pass = randomPass();
      const file = watchedBlob(plain);
      const sink = memorySink();
      const seen = [];
      const result = await qv.sealFile(file, pass, sink, { progress: (done, total) => seen.push([done, total]) });
      assert.deepStrictEqual(result, { ok: true }, `seal ${size}`);
      const expected = Buffer.concat([runCli(['seal'], pass, plain), Buffer.of(0)]);
      assert(sink.bytes().equals(expected), `seal ${size}: not the CLI's bytes`);
      assert.deepStrictEqual(seen[seen.length - 1], [size, size], `seal ${size}: progress`);
      assert(Math.max(...file.slices) <= 16 * 1024 * 1024, `seal ${size}: read whole (${Math.max(...file.slices)})`);
      // Each request to a Blob is a round trip to the browser's file reader: few and large ones.
      assert(file.requests.length <= Math.ceil(size / (16 * 1024 * 1024)), `seal ${size}: ${file.requests.length} requests`);
      const estimate = qv.sealedSize(size);
      assert(estimate <= expected.length && expected.length <= estimate * 1.05 + 16, `sealedSize ${size}`);

      const back = memorySink();
      const opened = await qv.openFile(new Blob([runCli(['seal'], pass, plain)]), pass, back, {});
      assert.strictEqual(opened.ok, true, `open ${size}`);
      assert(back.bytes().equals(plain), `open ${size}: wrong bytes`);
      assert.strictEqual(await qv.openedSize(new Blob([expected])), size, `openedSize ${size}`);
    }
    assert.strictEqual(qv.sealedSize(0), null);
    assert.strictEqual(qv.sealedSize(2 ** 31), null);
  });

  await check('texts sealed here equal quietvault-cli seal --text, and open as the window shows them', async () => {
    for (const text of ['Hello, world.', 'two\r\nlines\nthree', 'Grüße, ünïcödé ✓', 'x'.repeat(5000)]) {
      const pass = randomPass();
      const sealed = await qv.sealText(text, pass);
      const cliEnvelope = runCli(['seal', '--text'], pass, Buffer.from(text, 'utf8'));
      assert.strictEqual(sealed.envelope, cliEnvelope.toString('latin1'), JSON.stringify(text));
      const opened = await qv.openText('Quoted mail:\n\n' + sealed.envelope + '\n-- \nsig', pass);
      assert.deepStrictEqual(opened.questions, [], JSON.stringify(text));
      assert.strictEqual(opened.plain, text.replace(/\r/g, '').replace(/\n/g, '\r\n'), JSON.stringify(text));
      const wrong = await qv.openText(sealed.envelope, Uint8Array.from([...pass].map((b) => (b === 120 ? 121 : 120))));
      assert.strictEqual(wrong.questions.length, 1, 'wrong passphrase not asked');
      assert.strictEqual(wrong.questions[0].caption, 'Wrong Passphrase?');
    }
    const nothing = await qv.sealText('', vectorPass);
    assert.strictEqual(nothing.failure.caption, 'There is no text!');
  });

  await check('Cancel stops sealing and opening with nothing delivered', async () => {
    const plain = crypto.randomBytes(4 * 1024 * 1024);
    const pass = randomPass();
    for (const command of ['sealFile', 'openFile']) {
      const input = command === 'sealFile' ? plain : runCli(['seal'], pass, plain);
      const controller = new AbortController();
      const sink = memorySink();
      const result = await qv[command](new Blob([input]), pass, sink, {
        signal: controller.signal,
        progress: (done) => done > 0 && controller.abort(),
      });
      assert.deepStrictEqual(result, { cancelled: true }, command);
      assert(sink.aborted && !sink.closed, `${command}: sink`);
      assert(sink.bytes().length < input.length / 2, `${command}: ran on`);
    }
  });

  await check('a slow sink is written one chunk at a time, in order, with a few MiB at most on their way', async () => {
    const plain = crypto.randomBytes(20 * 1024 * 1024);
    const pass = randomPass();
    const sink = memorySink();
    let writing = 0;
    let most = 0;
    let handed = 0;
    let written = 0;
    let mostAhead = 0;
    const write = sink.write.bind(sink);
    sink.write = async (chunk) => {
      assert.strictEqual(writing++, 0, 'two writes at once');
      handed += chunk.length;
      most = Math.max(most, chunk.length);
      await new Promise((resolve) => setTimeout(resolve, 2));
      await write(chunk);
      written += chunk.length;
      writing--;
    };
    // What the core has made and the sink has not yet taken, as progress reports it.
    const result = await qv.openFile(new Blob([runCli(['seal'], pass, plain)]), pass, sink, {
      progress: (done) => {
        mostAhead = Math.max(mostAhead, done - written);
      },
    });
    assert.deepStrictEqual(result, { ok: true, note: null });
    assert(sink.bytes().equals(plain), 'wrong bytes');
    assert.strictEqual(handed, plain.length);
    assert(mostAhead <= 4 * 1024 * 1024 + most, `${mostAhead} bytes on their way`);
  });

  await check('a sink that fails gives the write failure', async () => {
    const sink = memorySink();
    sink.write = async () => {
      throw new Error('disk full');
    };
    const result = await qv.sealFile(new Blob([Buffer.from('some bytes')]), vectorPass, sink, {});
    assert.strictEqual(result.failure && result.failure.caption, 'Error Writing File');
    assert(sink.aborted);
  });

  if (failures > 0) {
    console.error(`${failures} failed`);
    process.exit(1);
  }
  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
