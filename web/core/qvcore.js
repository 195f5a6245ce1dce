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

  async function load(factory) {
    const create = factory || global.createQuietVaultModule;
    if (typeof create !== 'function') throw new Error('quietVault: the module is not loaded');
    const M = await create();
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

    // Runs a file command: job supplies the module's read, write, begin and ask.
    async function fileCommand(name, file, passBytes, sink, options, extra) {
      const pass = bytesOf(passBytes);
      const opts = options || {};
      const signal = opts.signal;
      const progress = typeof opts.progress === 'function' ? opts.progress : () => {};
      const total = file.size;
      let done = 0;
      let total2 = total;
      let sinkError = null;
      const aborted = () => !!(signal && signal.aborted);
      M.qvJob = {
        async read(pos, dst, n) {
          if (aborted()) return -1;
          let bytes;
          try {
            bytes = new Uint8Array(await file.slice(pos, pos + n).arrayBuffer());
          } catch (e) {
            return -1;
          }
          if (aborted()) return -1;
          M.HEAPU8.set(bytes, dst);
          if (name === 'qv_seal_file') progress(Math.min(pos + bytes.length, total), total);
          return bytes.length;
        },
        async write(p, n) {
          if (aborted()) return 2;
          const chunk = M.HEAPU8.slice(p, p + n);
          try {
            await sink.write(chunk);
          } catch (e) {
            sinkError = e;
            return 0;
          }
          if (name === 'qv_open_file') {
            done += n;
            progress(done, total2);
          }
          return aborted() ? 2 : 1;
        },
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
        if (status === fileFailed) failed = failure();
        if (extra) Object.assign(extra, { note: M.UTF8ToString(M._qv_note()) || null });
      } finally {
        M.qvJob = null;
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
      await Promise.resolve(sink.abort()).catch(() => {});
      if (aborted() || status !== fileFailed) return { cancelled: true };
      if (sinkError) console.warn('quietVault: the sink refused a write', sinkError);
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
          M.qvJob = {
            async read(pos, dst, n) {
              const bytes = new Uint8Array(await file.slice(pos, pos + n).arrayBuffer());
              M.HEAPU8.set(bytes, dst);
              return bytes.length;
            },
          };
          try {
            const size = await M.ccall('qv_opened_size', 'number', ['number'], [file.size], { async: true });
            return size < 0 ? null : size;
          } finally {
            M.qvJob = null;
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
