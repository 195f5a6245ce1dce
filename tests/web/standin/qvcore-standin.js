// TEST-ONLY STAND-IN for web/core/qvcore.js, never shipped: the wrapper's API over a toy
// "format" (base64 between two marker lines, no cipher), so that the page's dialogs and sinks
// can be exercised before the WebAssembly core exists. Nothing here is quietVault's format.
'use strict';
(() => {
  const fail = (text, caption) => ({failure: {text, caption}});
  const BEGIN = '-- STAND-IN BEGIN --', END = '-- STAND-IN END --';
  const b64 = (bytes) => { let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s); };
  const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const keyOf = (pass) => pass.reduce((a, b) => (a + b) & 255, 0);
  const api = {
    keyFailure(pass) {
      if (pass.length < 5) return {text: 'stand-in: too short', caption: 'Encryption Key Is Too Short!'};
      if (pass.length > 56) return {text: 'stand-in: too long', caption: 'Encryption Key Is Too Long!'};
      return null;
    },
    sealText(text, pass) {
      const bytes = new TextEncoder().encode(text.replace(/\r/g, '') + '\0');
      return {envelope: BEGIN + ' ' + keyOf(pass) + '\n' + b64(bytes) + '\n' + END};
    },
    openText(text, pass) {
      const quoted = /^> /m.test(text);
      const t = text.replace(/^> /gm, '');
      const a = t.indexOf(BEGIN), b = t.indexOf(END);
      if (a < 0) return fail('stand-in: no begin', "Can't find the starting message tags!");
      if (b < 0) return fail('stand-in: no end', "Can't find the ending message tags!");
      const lines = t.slice(a, b).split('\n');
      const questions = [];
      let bytes;
      try { bytes = unb64(lines[1]); } catch { bytes = new Uint8Array(); questions.push({text: 'stand-in: damaged', caption: 'Damaged Message'}); }
      if (Number(lines[0].split(' ').pop()) !== keyOf(pass)) questions.push({text: 'stand-in: wrong', caption: 'Wrong Passphrase?'});
      const plain = new TextDecoder().decode(bytes).replace(/\0$/, '');
      return {plain, note: quoted ? 'stand-in: the envelope was repaired' : null, questions};
    },
    async sealFile(file, pass, sink, options) {
      const total = file.size;
      for (let at = 0; at < total; at += 1 << 20) {
        if (options.signal.aborted) { await sink.abort(); return {cancelled: true}; }
        const slice = new Uint8Array(await file.slice(at, at + (1 << 20)).arrayBuffer());
        await sink.write(slice.map((b) => b ^ keyOf(pass)));
        options.progress(Math.min(at + (1 << 20), total), total);
      }
      await sink.close();
      return {ok: true};
    },
    async openFile(file, pass, sink, options) { return api.sealFile(file, pass, sink, options); },
    sealedSize: (n) => n,
    openedSize: async (file) => file.size,
    wipe() {},
  };
  window.QuietVault = {load: async () => api};
})();
