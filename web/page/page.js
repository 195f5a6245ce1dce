// quietVault's page: the desktop program's main window, in a browser. Every format decision, every
// failure, question and note comes from the core through QuietVault (qvcore.js); this file only
// gathers input, asks, and delivers. Nothing is stored and nothing is sent: no storage API, no
// request, and the passphrase lives in this page's memory until the page is closed.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const memo = $('Memo');
  const status = $('status');
  const utf8 = new TextEncoder();

  // What a browser that cannot write a file as it is made holds, as measured (README, "The
  // page"): the result waits whole in a Blob until the download takes it. Chromium without its
  // save dialog (on phones) held 448 MiB and lost a Blob of 512; Firefox ESR held the format's
  // largest (2 GiB). Safari was not measured: it gets the smaller figure.
  const MiB = 1024 * 1024;
  const holdLimits = {chromium: 448 * MiB, firefox: 2048 * MiB, other: 448 * MiB};
  const engine = /Firefox\//.test(navigator.userAgent) ? 'firefox'
      : /Chrom(e|ium)\//.test(navigator.userAgent) ? 'chromium' : 'other';
  const holdLimit = holdLimits[engine];

  let remembered = '';  // the last passphrase, for the rest of this page's life
  let busy = false;
  let qv = null;

  // The core is compiled once the page is up and takes typing: the text area never waits for it.
  const pageUp = new Promise((resolve) => {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, {once: true});
    else resolve();
  }).then(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const loading = pageUp.then(() => (typeof QuietVault === 'object' ? QuietVault.load()
                                                                     : Promise.reject(new Error('the core is missing'))));
  const ready = loading.then((core) => {
    qv = core;
    for (const id of ['encrypt', 'decrypt', 'EncFile', 'DecFile'])
      $(id).disabled = false;
    return core;
  }, (error) => {
    say('The page could not start its core: ' + error);
    throw error;
  });

  function say(text) { status.textContent = text; }

  function sizeText(bytes) {
    if (bytes < 1024) return bytes + (bytes === 1 ? ' byte' : ' bytes');
    const units = ['KiB', 'MiB', 'GiB'];
    let value = bytes / 1024, unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
    return value.toFixed(value < 10 ? 2 : 1) + ' ' + units[unit];
  }

  // A modal dialog, resolved with the value it was closed with ('' for Escape).
  function modal(dialog, focus) {
    return new Promise((resolve) => {
      dialog.returnValue = '';
      dialog.addEventListener('close', () => resolve(dialog.returnValue), {once: true});
      dialog.showModal();
      if (focus) focus.focus();
    });
  }

  async function message(failure) {
    $('messageCaption').textContent = failure.caption;
    $('messageText').textContent = failure.text;
    await modal($('messageBox'), $('messageOK'));
  }
  $('messageOK').addEventListener('click', () => $('messageBox').close('ok'));

  // Yes or No; No has the focus, and Escape answers No.
  async function ask(question) {
    $('questionCaption').textContent = question.caption;
    $('questionText').textContent = question.text;
    return (await modal($('question'), $('questionNo'))) === 'yes';
  }
  $('questionYes').addEventListener('click', () => $('question').close('yes'));
  $('questionNo').addEventListener('click', () => $('question').close('no'));
  $('question').addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const key = event.key.toLowerCase();
    if (key === 'y' || key === 'n') {
      event.preventDefault();
      $('question').close(key === 'y' ? 'yes' : 'no');
    }
  });

  // The passphrase, as the bytes of its key; null when cancelled. The last one stands selected:
  // Enter takes it again, typing replaces it.
  async function askPassphrase() {
    const input = $('Edit1');
    input.value = remembered;
    const shown = modal($('enterCode'), input);
    input.select();
    const answer = await shown;
    const typed = input.value;
    input.value = '';
    if (answer !== 'ok') return null;
    remembered = typed;
    return utf8.encode(typed);
  }
  $('Button2').addEventListener('click', () => $('enterCode').close('cancel'));

  // Runs one command at a time, wiping the key and the module's secrets whatever happens.
  async function command(body) {
    if (busy) return;
    busy = true;
    // Tells screen readers (and anything waiting on the page) that a command is still at work.
    $('main').setAttribute('aria-busy', 'true');
    let pass = null;
    try {
      const core = await ready;
      await body(core, async () => {
        pass = await askPassphrase();
        if (pass === null) return null;
        const failure = core.keyFailure(pass);
        if (failure) {
          await message(failure);
          return null;
        }
        return pass;
      });
    } catch (error) {
      say('Something went wrong: ' + (error && error.message ? error.message : error));
    } finally {
      if (pass) pass.fill(0);
      if (qv) qv.wipe();
      busy = false;
      $('main').removeAttribute('aria-busy');
    }
  }

  // ---- Text --------------------------------------------------------------------------------

  function encryptText() {
    return command(async (core, passphrase) => {
      const pass = await passphrase();
      if (!pass) return;
      const result = await core.sealText(memo.value, pass);
      if (result.failure) return message(result.failure);
      memo.value = result.envelope;
      say('Encrypted. Copy the envelope and send it.');
    });
  }

  function decryptText() {
    return command(async (core, passphrase) => {
      const pass = await passphrase();
      if (!pass) return;
      const result = await core.openText(memo.value, pass);
      if (result.failure) return message(result.failure);
      for (const question of result.questions) {
        if (!(await ask(question))) {
          say('Nothing was changed.');
          return;
        }
      }
      memo.value = result.plain;
      say(result.note || 'Decrypted.');
    });
  }

  // The selection, or the whole text when nothing is selected; plain text only.
  async function copy() {
    const whole = memo.selectionStart === memo.selectionEnd;
    const text = whole ? memo.value : memo.value.slice(memo.selectionStart, memo.selectionEnd);
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Where the asynchronous clipboard is refused (an older browser, a page from a file), the
      // older command copies what the text area has selected.
      const start = memo.selectionStart, end = memo.selectionEnd;
      if (whole) memo.select();
      const copied = document.execCommand('copy');
      memo.setSelectionRange(start, end);
      if (!copied) {
        say('This browser did not let the page use the clipboard: select the text and copy it.');
        return;
      }
    }
    say(whole ? 'The whole text was copied.' : 'The selection was copied.');
  }

  // ---- Files -------------------------------------------------------------------------------

  // A save dialog may only be opened right after a click or a key: when the work took longer
  // than the browser's grace, one more click on our own button gives it.
  function withActivation(what, open) {
    if (!navigator.userActivation || navigator.userActivation.isActive) return open();
    const dialog = $('chooseTarget');
    $('chooseTargetText').textContent = what;
    return new Promise((resolve, reject) => {
      const done = (go) => {
        $('chooseTargetOK').onclick = $('chooseTargetCancel').onclick = dialog.oncancel = null;
        dialog.close();
        if (go) open().then(resolve, reject);
        else reject(new DOMException('The save dialog was cancelled.', 'AbortError'));
      };
      $('chooseTargetOK').onclick = () => done(true);
      $('chooseTargetCancel').onclick = () => done(false);
      dialog.oncancel = (event) => { event.preventDefault(); done(false); };
      dialog.showModal();
      $('chooseTargetOK').focus();
    });
  }

  // Where the browser has a save dialog that gives a writable file (Chromium's File System
  // Access), the result goes to disk as it is made. The dialog opens at the first byte, so a
  // failure or a No before it leaves every file alone.
  function streamingSink(suggestedName, cancel) {
    let handle = null, writable = null, created = false, opening = null;
    const open = async () => {
      try {
        handle = await withActivation('Choose where the result is saved.',
                                      () => window.showSaveFilePicker({suggestedName}));
      } catch (error) {
        if (error && error.name === 'AbortError') cancel();
        throw error;
      }
      // The save dialog makes an empty file for a new name; it goes again if the work does not end.
      created = (await handle.getFile()).size === 0;
      writable = await handle.createWritable();
    };
    const ensure = () => (opening = opening || open());
    return {
      name: () => (handle ? handle.name : suggestedName),
      async write(chunk) { await ensure(); await writable.write(chunk); },
      async close() { await ensure(); await writable.close(); writable = null; },
      async abort() {
        if (writable) await writable.abort().catch(() => {});
        writable = null;
        if (handle && created && handle.remove) await handle.remove().catch(() => {});
      },
    };
  }

  // Elsewhere (Firefox, Safari, Chromium on phones) the result waits whole in a Blob, then is
  // downloaded under the name the user gave. The chunks are folded into a Blob every few MiB:
  // the browser keeps a Blob's bytes outside the page's heap (Chromium pages them to disk).
  function memorySink(name) {
    const foldBytes = 32 * MiB;
    let parts = [], pending = [], pendingBytes = 0;
    let blob = null;
    const fold = () => {
      if (pending.length) parts.push(new Blob(pending));
      pending = [];
      pendingBytes = 0;
    };
    return {
      name: () => name,
      async write(chunk) {
        pending.push(chunk.slice());
        pendingBytes += chunk.length;
        if (pendingBytes >= foldBytes) fold();
      },
      async close() {
        fold();
        blob = new Blob(parts, {type: 'application/octet-stream'});
        parts = [];
      },
      async abort() { parts = []; pending = []; blob = null; },
      save() {
        const url = URL.createObjectURL(blob);
        const link = document.createElement('a');
        link.href = url;
        link.download = name;
        link.hidden = true;
        document.body.append(link);
        link.click();
        link.remove();
        blob = null;
        // The download holds its own reference once started.
        setTimeout(() => URL.revokeObjectURL(url), 60000);
      },
    };
  }

  function sealedName(name) { return name + '.txt'; }
  function openedName(name) {
    const stripped = name.replace(/\.(txt|eml|asc)$/i, '');
    return stripped && stripped !== name ? stripped : name + '.opened';
  }

  // For a browser that holds the result in memory: its size and this browser's limit, before
  // any work; the name to save under. Null when the user cancels or the result will not fit.
  async function nameForMemory(size, suggested) {
    if (size !== null && size > holdLimit) {
      await message({
        caption: 'Result Too Large',
        text: 'The result will take about ' + sizeText(size) + '. This browser cannot write a file as it is made, so it ' +
            'holds the whole result in memory, and it holds at most ' + sizeText(holdLimit) +
            '. Use Chromium or Chrome on a desktop, or quietVault on your computer.'});
      return null;
    }
    $('saveAsText').textContent = (size === null ? 'The result' : 'The result will take about ' + sizeText(size) + ': it') +
        ' is made in this browser\'s memory (at most ' + sizeText(holdLimit) + ') and then downloaded.';
    const input = $('saveAsName');
    input.value = suggested;
    const shown = modal($('saveAs'), input);
    input.select();
    const answer = await shown;
    const name = input.value.trim();
    return answer === 'ok' && name ? name : null;
  }
  $('saveAsCancel').addEventListener('click', () => $('saveAs').close('cancel'));

  let cancelWork = null;
  function showProgress(caption) {
    $('progressCaption').textContent = caption;
    $('progressBar').value = 0;
    $('progressBar').removeAttribute('value');  // indeterminate until the first figure
    $('progressText').textContent = '';
    $('progress').showModal();
    $('progressCancel').focus();
  }
  function progressed(done, total) {
    const bar = $('progressBar');
    if (total > 0) {
      bar.max = total;
      bar.value = Math.min(done, total);
      $('progressText').textContent = sizeText(done) + ' of ' + sizeText(total);
    }
  }
  $('progressCancel').addEventListener('click', () => cancelWork && cancelWork());
  $('progress').addEventListener('cancel', (event) => {
    event.preventDefault();  // the dialog goes when the work has stopped
    if (cancelWork) cancelWork();
  });

  function chooseFile() {
    const input = $('filePick');
    return new Promise((resolve) => {
      input.value = '';
      let settled = false;
      const settle = () => {
        if (settled) return;
        settled = true;
        input.removeEventListener('change', settle);
        input.removeEventListener('cancel', late);
        resolve(input.files[0] || null);
      };
      // A chooser driven from outside (Firefox's remote protocol) says cancel just before its
      // change: a moment's wait lets the file arrive.
      const late = () => setTimeout(settle, 250);
      input.addEventListener('change', settle);
      input.addEventListener('cancel', late);
      input.click();
    });
  }

  async function fileCommand(sealing, given) {
    if (busy) return;
    // The file chooser needs the click that started the command: it comes before the passphrase.
    const file = given || (await chooseFile());
    if (!file) return;
    return command(async (core, passphrase) => {
      const pass = await passphrase();
      if (!pass) return;
      const suggested = sealing ? sealedName(file.name) : openedName(file.name);
      const controller = new AbortController();
      const cancel = () => controller.abort();
      let sink, declined = false;
      if (typeof window.showSaveFilePicker === 'function') {
        sink = streamingSink(suggested, cancel);
      } else {
        // Sealing's figure leaves out the space after each ampersand of the armour, about one
        // body character in 64: the upper end is taken.
        const sealed = sealing ? core.sealedSize(file.size) : null;
        const size = sealing ? (sealed === null ? null : Math.ceil(sealed * 1.02)) : await core.openedSize(file);
        const name = await nameForMemory(size, suggested);
        if (!name) return;
        sink = memorySink(name);
      }
      showProgress((sealing ? 'Encrypting ' : 'Decrypting ') + file.name);
      cancelWork = cancel;
      let result;
      try {
        const options = {signal: controller.signal, progress: progressed,
                         ask: async (question) => { const yes = await ask(question); declined = !yes; return yes; }};
        result = await (sealing ? core.sealFile(file, pass, sink, options) : core.openFile(file, pass, sink, options));
      } catch (error) {
        await sink.abort();
        if (controller.signal.aborted) result = {cancelled: true};
        else throw error;
      } finally {
        cancelWork = null;
        $('progress').close();
      }
      // A save dialog closed without a name cancels, however the sink's refusal came back.
      if (controller.signal.aborted && !result.ok) result = {cancelled: true};
      if (result.failure) return message(result.failure);
      if (result.cancelled) return say(declined ? 'Nothing was saved.' : 'Cancelled: nothing was saved.');
      if (sink.save) sink.save();
      say((sealing ? 'Encrypted ' : 'Decrypted ') + file.name + ' to ' + sink.name() + '.' +
          (result.note ? ' ' + result.note : ''));
    });
  }

  // ---- Wiring ------------------------------------------------------------------------------

  $('encrypt').addEventListener('click', encryptText);
  $('decrypt').addEventListener('click', decryptText);
  $('Copy').addEventListener('click', copy);
  $('Clear').addEventListener('click', () => { memo.value = ''; say(''); memo.focus(); });
  $('EncFile').addEventListener('click', () => fileCommand(true));
  $('DecFile').addEventListener('click', () => fileCommand(false));

  // The desktop program's file shortcuts, where the browser leaves them to the page.
  document.addEventListener('keydown', (event) => {
    if (!event.ctrlKey || event.altKey || event.shiftKey || event.metaKey || busy) return;
    const key = event.key.toLowerCase();
    if ((key === 'e' || key === 'd') && !$(key === 'e' ? 'EncFile' : 'DecFile').disabled) {
      event.preventDefault();
      fileCommand(key === 'e');
    }
  });

  // A file dropped anywhere on the page: encrypt or decrypt it.
  const dropZone = $('dropZone');
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    ++dragDepth;
    dropZone.hidden = busy;
  });
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = busy ? 'none' : 'copy';
  });
  document.addEventListener('dragleave', () => {
    if (dragDepth > 0 && --dragDepth === 0) dropZone.hidden = true;
  });
  document.addEventListener('drop', async (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    dragDepth = 0;
    dropZone.hidden = true;
    const file = event.dataTransfer.files[0];
    if (!file || busy || !qv) return;
    $('droppedCaption').textContent = file.name + ' (' + sizeText(file.size) + ')';
    const likelyEnvelope = /\.(txt|eml|asc|msg)$/i.test(file.name);
    const answer = await modal($('dropped'), $(likelyEnvelope ? 'droppedDec' : 'droppedEnc'));
    if (answer === 'enc' || answer === 'dec') fileCommand(answer === 'enc', file);
  });
  $('droppedEnc').addEventListener('click', () => $('dropped').close('enc'));
  $('droppedDec').addEventListener('click', () => $('dropped').close('dec'));
  $('droppedCancel').addEventListener('click', () => $('dropped').close('cancel'));

  window.addEventListener('pagehide', () => { remembered = ''; if (qv) qv.wipe(); });
  memo.focus();
})();
