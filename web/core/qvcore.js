// quietVault's core for the page: the one JavaScript that talks to the WebAssembly module (the core
// of the desktop program and quietvault-cli, compiled by emscripten; see qv_wasm.cpp). Everything
// the format decides, and every message, comes from the module; here bytes are only carried.
//
// Files are read in slices (Blob.slice), never whole, and the result goes to the sink as it is
// made: memory stays bounded whatever the size. Passphrases and plaintexts are wiped from the
// module's memory when each command ends. One command runs at a time; a second one waits.
(function (global) {
  'use strict';

  const utf8 = new TextEncoder();
  const utf8Strict = new TextDecoder('utf-8', { fatal: true });
  const cp1252 = new TextDecoder('windows-1252');
  const ascii = new TextDecoder('latin1');

  // The module's three outcomes of a file command (qv_wasm.cpp).
  const fileDone = 0;
  const fileFailed = 1;

  // Bytes as text, as the desktop program shows them: UTF-8 when they are valid UTF-8, otherwise
  // Windows-1252, so nothing is ever shown as a replacement character.
  function textOf(bytes) {
    try {
      return utf8Strict.decode(bytes);
    } catch (e) {
      return cp1252.decode(bytes);
    }
  }

  function bytesOf(passBytes) {
    if (!(passBytes instanceof Uint8Array)) throw new TypeError('the passphrase is a Uint8Array of its bytes');
    return passBytes;
  }

  // The module's bytes, where the page carries them (scripts/make-web: gzipped and in base64, in an
  // element that is not run, read only now, after the page is up); elsewhere (node) the loader
  // finds its .wasm.
  async function carriedModule() {
    const doc = global.document;
    const carried = doc && doc.getElementById('quietvault-module');
    if (!carried) return {};
    const text = carried.textContent.trim();
    let packed;
    if (typeof Uint8Array.fromBase64 === 'function') {
      packed = Uint8Array.fromBase64(text);
    } else {
      const chars = atob(text);
      packed = new Uint8Array(chars.length);
      for (let i = 0; i < chars.length; ++i) packed[i] = chars.charCodeAt(i);
    }
    const unpacked = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
    return { wasmBinary: new Uint8Array(await new Response(unpacked).arrayBuffer()) };
  }

  async function load(factory) {
    const create = factory || global.createQuietVaultModule;
    if (typeof create !== 'function') throw new Error('quietVault: the module is not loaded');
    const M = await create(await carriedModule());
    let queue = Promise.resolve();

    // Runs one command at a time, however the page calls.
    function serial(work) {
      const run = queue.then(work, work);
      queue = run.catch(() => {});
      return run;
    }

    // bytes copied into the module's memory, zero-terminated, for the length of fn; wiped after.
    function withBytes(bytes, fn) {
      const p = M._malloc(bytes.length + 1);
      if (!p) throw new Error('quietVault: out of memory');
      M.HEAPU8.set(bytes, p);
      M.HEAPU8[p + bytes.length] = 0;
      const wipe = () => {
        M.HEAPU8.fill(0, p, p + bytes.length + 1);
        M._free(p);
      };
      let result;
      try {
        result = fn(p);
      } catch (e) {
        wipe();
        throw e;
      }
      if (result instanceof Promise) return result.finally(wipe);
      wipe();
      return result;
    }

    function keyFailureText() {
      return { text: M.UTF8ToString(M._qv_key_failure_text()), caption: M.UTF8ToString(M._qv_key_failure_caption()) };
    }

    function failure() {
      return { text: M.UTF8ToString(M._qv_failure_text()), caption: M.UTF8ToString(M._qv_failure_caption()) };
    }

    // The last command's result bytes, copied out of the module (the module's copy is wiped by
    // release()).
    function resultBytes() {
      const p = M._qv_result();
      return M.HEAPU8.slice(p, p + M._qv_result_length());
    }

    function release() {
      M._qv_release();
    }

    // At once, even while a file command waits on its file: it touches nothing of that command's.
    function keyFailure(passBytes) {
      const pass = bytesOf(passBytes);
      return withBytes(pass, (pp) => (M._qv_key_failure(pp, pass.length) === 0 ? null : keyFailureText()));
    }

    // The file read ahead of the core: each request to a Blob is a round trip to the browser's file
    // reader, so the file is read as a stream of 16 MiB at a time (the browser reads ahead on its
    // own), gathered into slices of 1 MiB in buffers of our own, used again for later slices. The
    // core's reads are served from the slices held, two ahead of it: memory stays at a few slices
    // whatever the file's size. A File (what the page's chooser and drop give) is read straight
    // into those buffers by a byte stream's BYOB reader, so reading makes no garbage at all: left
    // to the collector, a file's worth of pieces made the renderer's memory grow by a few hundred
    // MiB. Other Blobs (held in memory) take the stream's own pieces: for them, Chromium 156 at
    // times never ended a BYOB read.
    function sliceReader(file, aborted) {
      const sliceBytes = 1024 * 1024;
      const streamSlices = 16; // one stream reads this many slices, at most
      const ahead = 2;
      const slices = new Map(); // index -> {bytes: Uint8Array|null, failed, dropped, promise}
      const size = file.size;
      const spare = []; // buffers of slices let go, for the next ones
      let fileOnDisk = false;
      try {
        fileOnDisk = typeof File === 'function' && file instanceof File && typeof ReadableStreamBYOBReader === 'function';
      } catch (e) {
        fileOnDisk = false;
      }
      let stream = null; // {reader, next: the slice it reads next, end: the slice it ends before, owed, ...}

      // A buffer of a slice let go: kept for the next slice when it is a whole slice's and few are
      // kept, wiped otherwise (it may hold a plaintext).
      function letGo(buffer) {
        if (buffer.byteLength === sliceBytes && spare.length < ahead + 2) spare.push(buffer);
        else new Uint8Array(buffer).fill(0);
      }

      // Leaves the stream, whose slices still to come are no longer wanted.
      function endStream() {
        if (stream) {
          stream.left = true;
          stream.reader.cancel().catch(() => {});
        }
        stream = null;
      }
      // Fills a slice of length bytes from the stream, which stands at its start.
      async function fill(own, length) {
        if (own.byob) {
          let buffer = spare.pop() || new ArrayBuffer(sliceBytes);
          let got = 0;
          while (got < length) {
            const { done, value } = await own.reader.read(new Uint8Array(buffer, got, length - got));
            if (done) throw new Error('the file ended early');
            buffer = value.buffer;
            got += value.length;
          }
          return new Uint8Array(buffer, 0, length);
        }
        const bytes = new Uint8Array(spare.pop() || new ArrayBuffer(sliceBytes), 0, length);
        let filled = 0;
        while (filled < length) {
          let piece = own.rest;
          own.rest = null;
          if (!piece) {
            const { done, value } = await own.reader.read();
            if (done) throw new Error('the file ended early');
            piece = value;
          }
          const n = Math.min(piece.length, length - filled);
          bytes.set(n < piece.length ? piece.subarray(0, n) : piece, filled);
          filled += n;
          if (n < piece.length) own.rest = piece.subarray(n);
        }
        return bytes;
      }
      async function fetchSlice(k, s) {
        const from = k * sliceBytes;
        const length = Math.min(sliceBytes, size - from);
        const alone = async () => new Uint8Array(await file.slice(from, from + length).arrayBuffer());
        if (!stream || stream.next !== k || k >= stream.end) {
          // A stream read to its end finishes what it has on its way. Another one is left, unless
          // it still owes a slice that is kept: leaving it would fail that slice, so this one is
          // read on its own.
          if (stream && stream.next === k) stream = null;
          else if (stream && stream.owed.some((o) => !o.dropped)) return alone();
          else endStream();
          const part = file.slice(from, Math.min(size, from + streamSlices * sliceBytes));
          if (typeof part.stream !== 'function') return alone();
          let reader = null;
          if (fileOnDisk) {
            try {
              reader = part.stream().getReader({ mode: 'byob' });
            } catch (e) {
              fileOnDisk = false; // not a byte stream in this browser
            }
          }
          const byob = reader !== null;
          if (!reader) reader = part.stream().getReader();
          stream = { reader, byob, next: k, end: k + streamSlices, chain: Promise.resolve(), rest: null, left: false, owed: [] };
        }
        stream.next = k + 1;
        const own = stream;
        own.owed.push(s);
        const got = own.chain
          .then(() => {
            if (own.left) throw new Error('the stream was left');
            return fill(own, length);
          })
          .finally(() => own.owed.splice(own.owed.indexOf(s), 1));
        own.chain = got.catch(() => {});
        return got;
      }
      function want(k) {
        let s = slices.get(k);
        if (!s) {
          s = { bytes: null, failed: false, dropped: false };
          s.promise = fetchSlice(k, s).then(
            (bytes) => {
              if (s.dropped) letGo(bytes.buffer);
              else s.bytes = bytes;
            },
            () => {
              s.failed = true;
            }
          );
          slices.set(k, s);
        }
        return s;
      }
      function drop(k) {
        const s = slices.get(k);
        slices.delete(k);
        s.dropped = true;
        if (s.bytes) letGo(s.bytes.buffer);
        s.bytes = null;
      }
      // Copies what is held of [pos, end) to dst; the count, or -2 when a slice is still coming.
      function copy(pos, dst, end) {
        let done = 0;
        for (let at = pos; at < end; ) {
          const k = Math.floor(at / sliceBytes);
          const s = slices.get(k);
          if (!s || !s.bytes) return s && s.failed ? -1 : -2;
          const from = at - k * sliceBytes;
          const n = Math.min(end - at, s.bytes.length - from);
          if (n <= 0) return -1; // the file shrank under us
          M.HEAPU8.set(s.bytes.subarray(from, from + n), dst + done);
          done += n;
          at += n;
        }
        return done;
      }
      // Keeps the slices of [pos, end) and the next few; lets go of the rest.
      function plan(pos, end) {
        const first = Math.floor(pos / sliceBytes);
        const last = Math.floor((Math.max(end, pos + 1) - 1) / sliceBytes);
        const keepTo = Math.min(last + ahead, Math.floor((size - 1) / sliceBytes));
        for (const k of [...slices.keys()]) if (k < first || k > keepTo) drop(k);
        for (let k = first; k <= keepTo; ++k) want(k);
        return [first, last];
      }
      return {
        // At once, without suspending the core: the count, or -2 when it must wait.
        now(pos, dst, n) {
          if (aborted()) return -1;
          const end = Math.min(pos + n, size);
          if (end <= pos) return 0;
          const got = copy(pos, dst, end);
          if (got >= 0) plan(pos, end);
          return got;
        },
        async read(pos, dst, n) {
          if (aborted()) return -1;
          const end = Math.min(pos + n, size);
          if (end <= pos) return 0;
          const [first, last] = plan(pos, end);
          for (let k = first; k <= last; ++k) await slices.get(k).promise;
          if (aborted()) return -1;
          const got = copy(pos, dst, end);
          return got === -2 ? -1 : got;
        },
        release() {
          for (const k of [...slices.keys()]) drop(k);
          endStream();
          for (const b of spare) new Uint8Array(b).fill(0); // a plaintext's slices, wiped
          spare.length = 0;
        },
      };
    }

    // The result handed to the sink in order, without the core waiting for each chunk: it waits
    // only when more than a few MiB are still on their way (so memory stays bounded however slow
    // the sink is), and once at the end. Each chunk is copied out of the module into a buffer of
    // our own, used again once the sink's write has settled (a sink keeps no chunk beyond its
    // write), so the result makes no garbage for the collector; the buffers are wiped at the end.
    function sinkFeeder(sink, aborted, counted) {
      const queueLimit = 4 * 1024 * 1024;
      const grain = 64 * 1024;
      const pool = [];
      let queued = 0;
      let chain = Promise.resolve();
      let error = null;
      function status() {
        if (error) return 0;
        return aborted() ? 2 : 1;
      }
      let pooled = 0; // bytes in the pool
      function buffer(n) {
        const b = pool.pop();
        if (b) pooled -= b.byteLength;
        return b && b.byteLength >= n ? b : new ArrayBuffer(Math.ceil(n / grain) * grain);
      }
      return {
        // 1 handed on, 0 the sink failed, 2 cancelled, 3 handed on but the core must wait (drain).
        now(p, n) {
          const s = status();
          if (s !== 1) return s;
          const own = buffer(n);
          const chunk = new Uint8Array(own, 0, n);
          chunk.set(M.HEAPU8.subarray(p, p + n));
          queued += n;
          chain = chain.then(async () => {
            if (!error) {
              try {
                await sink.write(chunk);
              } catch (e) {
                error = e;
              }
            }
            queued -= n;
            chunk.fill(0);
            if (pooled + own.byteLength <= queueLimit + grain) {
              pool.push(own);
              pooled += own.byteLength;
            }
          });
          counted(n);
          return queued > queueLimit ? 3 : 1;
        },
        async drain() {
          await chain;
          return status();
        },
        // Once the command is over: nothing of the result stays behind.
        release() {
          pool.length = 0;
          pooled = 0;
        },
        error: () => error,
      };
    }

    // Runs a file command: job supplies the module's read, write, begin and ask.
    async function fileCommand(name, file, passBytes, sink, options, extra) {
      const pass = bytesOf(passBytes);
      const opts = options || {};
      const signal = opts.signal;
      const progress = typeof opts.progress === 'function' ? opts.progress : () => {};
      const total = file.size;
      let done = 0;
      let total2 = total;
      const aborted = () => !!(signal && signal.aborted);
      const reader = sliceReader(file, aborted);
      const feeder = sinkFeeder(sink, aborted, (n) => {
        if (name === 'qv_open_file') {
          done += n;
          progress(done, total2);
        }
      });
      const readProgress = (pos, got) => {
        if (got > 0 && name === 'qv_seal_file') progress(Math.min(pos + got, total), total);
        return got;
      };
      M.qvJob = {
        readNow: (pos, dst, n) => readProgress(pos, reader.now(pos, dst, n)),
        read: async (pos, dst, n) => readProgress(pos, await reader.read(pos, dst, n)),
        writeNow: feeder.now,
        drain: feeder.drain,
        begin(plainLength) {
          total2 = plainLength;
          progress(0, total2);
        },
        async ask(text, caption) {
          if (typeof opts.ask !== 'function') return 0;
          return (await opts.ask({ text, caption })) ? 1 : 0;
        },
      };
      let status;
      let failed = null;
      try {
        status = await withBytes(pass, (pp) =>
          M.ccall(name, 'number', ['number', 'number', 'number'], [total, pp, pass.length], { async: true })
        );
        // What the core handed on must reach the sink before the command counts as done.
        if ((await feeder.drain()) === 0 && status === fileDone) {
          M._qv_write_failed();
          status = fileFailed;
        }
        if (status === fileFailed) failed = failure();
        if (extra) Object.assign(extra, { note: M.UTF8ToString(M._qv_note()) || null });
      } finally {
        M.qvJob = null;
        reader.release();
        feeder.release();
        release();
      }
      if (status === fileDone && !aborted()) {
        try {
          await sink.close();
        } catch (e) {
          await sink.abort().catch(() => {});
          return { failure: writeFailure() };
        }
        return extra ? { ok: true, note: extra.note } : { ok: true };
      }
      await feeder.drain();
      await Promise.resolve(sink.abort()).catch(() => {});
      if (aborted() || status !== fileFailed) return { cancelled: true };
      if (feeder.error()) console.warn('quietVault: the sink refused a write', feeder.error());
      return { failure: failed };
    }

    // The module's failure for a result that could not be written, for a sink that refused to close.
    function writeFailure() {
      M._qv_write_failed();
      const f = failure();
      release();
      return f;
    }

    const qv = {
      keyFailure,

      sealText(text, passBytes) {
        const pass = bytesOf(passBytes);
        const input = utf8.encode(String(text));
        return serial(() =>
          withBytes(pass, (pp) =>
            withBytes(input, (tp) => {
              if (M._qv_seal_text(tp, pp, pass.length) !== 0) return { failure: failure() };
              const bytes = resultBytes();
              return { envelope: ascii.decode(bytes.subarray(0, bytes.length - 1)) };
            })
          )
        ).finally(release);
      },

      openText(text, passBytes) {
        const pass = bytesOf(passBytes);
        const input = utf8.encode(String(text));
        return serial(() =>
          withBytes(pass, (pp) =>
            withBytes(input, (tp) => {
              if (M._qv_open_text(tp, pp, pass.length) !== 0) return { failure: failure() };
              const bytes = resultBytes();
              const plain = textOf(bytes);
              bytes.fill(0);
              const question = failure();
              return {
                plain,
                note: M.UTF8ToString(M._qv_note()) || null,
                questions: question.text ? [question] : [],
              };
            })
          )
        ).finally(release);
      },

      sealFile(file, passBytes, sink, options) {
        return serial(() => fileCommand('qv_seal_file', file, passBytes, sink, options, null));
      },

      openFile(file, passBytes, sink, options) {
        return serial(() => fileCommand('qv_open_file', file, passBytes, sink, options, {}));
      },

      // The envelope's size for a file of byteCount bytes, its zero byte included, before the
      // ampersands its ciphertext brings (about one in 64 of the body's characters, each one byte
      // more); null when the format cannot seal that many.
      sealedSize(byteCount) {
        const size = M._qv_sealed_size(byteCount);
        return size < 0 ? null : size;
      },

      // The plaintext's size of the envelope in the file; null when none is found.
      openedSize(file) {
        return serial(async () => {
          const reader = sliceReader(file, () => false);
          M.qvJob = { readNow: reader.now, read: reader.read };
          try {
            const size = await M.ccall('qv_opened_size', 'number', ['number'], [file.size], { async: true });
            return size < 0 ? null : size;
          } finally {
            M.qvJob = null;
            reader.release();
            release();
          }
        });
      },

      wipe() {
        release();
      },
    };
    return qv;
  }

  const QuietVault = { load };
  global.QuietVault = QuietVault;
  if (typeof module === 'object' && module.exports) module.exports = QuietVault;
})(typeof globalThis !== 'undefined' ? globalThis : this);
