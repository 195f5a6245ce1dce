// What the page's tests share: the built page, Debian's chromium driven by puppeteer-core, the
// CLI, and the stand-ins for the browser's save dialog.
'use strict';
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '../..');
const build = path.resolve(process.env.QV_BUILD || path.join(root, 'build'));
const cli = process.env.QV_CLI || path.join(build, 'cli', 'quietvault-cli');
const chromium = process.env.QV_CHROMIUM || '/usr/bin/chromium';

// The one file `make web` makes: build/quietvault-VERSION.html.
function pagePath() {
  if (process.env.QV_PAGE) return path.resolve(process.env.QV_PAGE);
  const pages = fs.readdirSync(build).filter((n) => /^quietvault-.*\.html$/.test(n));
  assert.equal(pages.length, 1, `expected one quietvault-VERSION.html in ${build} (make web), found ${pages}`);
  return path.join(build, pages[0]);
}

function tempDir(tag) { return fs.mkdtempSync(path.join(os.tmpdir(), `qv-web-${tag}-`)); }

// The engine: Debian's chromium through the DevTools protocol, or with QV_ENGINE=firefox
// Debian's firefox-esr through WebDriver BiDi.
const engine = process.env.QV_ENGINE || 'chromium';
const firefox = engine === 'firefox';

// A fresh profile each time, nothing reached for: no updates, no sync, no QUIC probes.
async function launch() {
  const executable = firefox ? '/usr/bin/firefox-esr' : chromium;
  assert.ok(fs.existsSync(executable), `${executable} is missing: scripts/install-deps installs it`);
  const profile = tempDir('profile');
  const downloads = tempDir('downloads');
  // A fresh profile on two busy cores can take longer to start than puppeteer's default 30 s.
  const browser = await puppeteer.launch(firefox ? {
    browser: 'firefox',
    executablePath: executable,
    headless: true,
    timeout: 120000,
    userDataDir: profile,
    extraPrefsFirefox: {
      'browser.download.dir': downloads, 'browser.download.folderList': 2, 'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false, 'network.proxy.type': 0,
    },
  } : {
    executablePath: executable,
    headless: true,
    timeout: 120000,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  browser.qvDownloads = downloads;
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
    fs.rmSync(downloads, {recursive: true, force: true});
  };
  return browser;
}

// The save dialog of Chromium's File System Access cannot be answered in headless mode, so the
// tests put their own showSaveFilePicker in its place: its writable hands each chunk to node,
// which appends it to a real file. The page's streaming path runs as in use.
async function fakeSavePicker(page, dir) {
  const files = new Map();
  let next = 0;
  await page.exposeFunction('qvTestOpen', (name) => {
    const id = ++next;
    const file = path.join(dir, `${id}-${path.basename(name)}`);
    fs.writeFileSync(file, '');
    files.set(id, {file, fd: fs.openSync(file, 'w'), state: 'open'});
    return id;
  });
  await page.exposeFunction('qvTestWrite', (id, b64) => { fs.writeSync(files.get(id).fd, Buffer.from(b64, 'base64')); });
  const end = (id, state) => { const f = files.get(id); fs.closeSync(f.fd); f.state = state; };
  await page.exposeFunction('qvTestClose', (id) => end(id, 'closed'));
  await page.exposeFunction('qvTestAbort', (id) => end(id, 'aborted'));
  await page.exposeFunction('qvTestRemove', (id) => { const f = files.get(id); fs.rmSync(f.file, {force: true}); f.state = 'removed'; });
  await page.evaluateOnNewDocument(() => {
    const b64 = (bytes) => {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    window.qvTestPicks = 0;
    window.showSaveFilePicker = async (options) => {
      ++window.qvTestPicks;
      const id = await window.qvTestOpen(options.suggestedName);
      return {
        kind: 'file',
        name: options.suggestedName,
        getFile: async () => new File([], options.suggestedName),
        createWritable: async () => ({
          write: async (chunk) => window.qvTestWrite(id, b64(new Uint8Array(chunk.buffer || chunk, chunk.byteOffset || 0, chunk.byteLength))),
          close: async () => window.qvTestClose(id),
          abort: async () => window.qvTestAbort(id),
        }),
        remove: async () => window.qvTestRemove(id),
      };
    };
  });
  return files;
}

// The page as a user gets it, from a file. `stream`: 'fake' puts the stand-in save dialog above
// in place; 'none' takes the save dialog away, as Firefox and Safari have none, and lets
// downloads land in `downloads`.
async function openPage(browser, {stream = 'fake', dir = null} = {}) {
  const page = await browser.newPage();
  // Loading and compiling the page's WebAssembly waits as long as a busy machine needs.
  page.setDefaultTimeout(120000);
  const out = {page, dir, files: null};
  if (stream === 'fake') out.files = await fakeSavePicker(page, dir);
  if (stream === 'none' && firefox) out.dir = browser.qvDownloads;  // Firefox has no save dialog of this kind
  if (stream === 'none' && !firefox) {
    await page.evaluateOnNewDocument(() => { delete Window.prototype.showSaveFilePicker; delete window.showSaveFilePicker; });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: dir, eventsEnabled: true});
  }
  await page.goto('file://' + pagePath());
  await page.waitForSelector('#encrypt:not([disabled])');
  return out;
}

// The passphrase dialog: types `pass` (when given) over the remembered one and presses Enter.
async function enterPassphrase(page, pass) {
  await page.waitForSelector('#enterCode[open]');
  if (pass !== undefined) {
    await page.$eval('#Edit1', (e) => { e.value = ''; });
    await page.type('#Edit1', pass);
  }
  await page.keyboard.press('Enter');
}

// Alt+letter as the desktop's keyboard sends it: Blink takes access keys from the system key's
// character event, which puppeteer's keyboard does not mark as one.
async function accessKey(page, letter) {
  const cdp = await page.createCDPSession();
  const key = {modifiers: 1, key: letter, code: 'Key' + letter.toUpperCase(), windowsVirtualKeyCode: letter.toUpperCase().charCodeAt(0),
               isSystemKey: true};
  await cdp.send('Input.dispatchKeyEvent', {type: 'rawKeyDown', ...key});
  await cdp.send('Input.dispatchKeyEvent', {type: 'char', text: letter, unmodifiedText: letter, ...key});
  await cdp.send('Input.dispatchKeyEvent', {type: 'keyUp', ...key});
  await cdp.detach();
}

const memo = (page) => page.$eval('#Memo', (e) => e.value);
const setMemo = (page, text) => page.$eval('#Memo', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, text);

// The dialog now open on top, with its caption, text and the focused button.
async function openDialog(page) {
  await page.waitForFunction(() => document.querySelector('dialog[open]:not(#progress)'));
  return page.evaluate(() => {
    const all = [...document.querySelectorAll('dialog[open]:not(#progress)')];
    const d = all[all.length - 1];
    return {id: d.id, caption: d.querySelector('h2').textContent, text: (d.querySelector('p') || {}).textContent,
            focused: document.activeElement && document.activeElement.id};
  });
}

// No dialog open and no command still at work (the page marks its main region busy meanwhile).
async function idle(page) {
  await page.waitForFunction(() => !document.querySelector('dialog[open]') &&
                                   !document.querySelector('[aria-busy="true"]'));
}

function runCli(args, input) {
  return execFileSync(cli, args, {input, maxBuffer: 1 << 30});
}

// A passphrase the CLI reads from a file's first line: 5 to 56 bytes, none zero, CR or LF.
function randomPassphrase() {
  const n = 5 + crypto.randomInt(52);
  const bytes = [...crypto.randomBytes(n)].map((b) => (b === 0 || b === 10 || b === 13 ? 65 : b));
  return Buffer.from(bytes);
}

// The wrapper of the page itself, called from node with bytes as base64: sealFile and openFile
// into a sink that gathers the result; every question answered `answer` and recorded.
async function core(page) {
  await page.evaluate(() => {
    const b64 = (bytes) => {
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
    const run = async (how, dataB64, passB64, answer) => {
      const qv = await QuietVault.load();
      const chunks = [];
      const asked = [];
      let state = 'open';
      const sink = {
        write: async (chunk) => { chunks.push(chunk.slice()); },
        close: async () => { state = 'closed'; },
        abort: async () => { state = 'aborted'; },
      };
      const options = {signal: new AbortController().signal, progress() {},
                       ask: async (q) => { asked.push(q); return answer; }};
      const r = await qv[how](new Blob([unb64(dataB64)]), unb64(passB64), sink, options);
      qv.wipe();
      const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
      let at = 0;
      for (const c of chunks) { all.set(c, at); at += c.length; }
      return {result: r, asked, state, b64: b64(all)};
    };
    window.qvTest = {
      seal: (data, pass) => run('sealFile', data, pass, false),
      open: (data, pass, answer) => run('openFile', data, pass, answer),
      sealText: async (text, pass) => { const qv = await QuietVault.load(); return qv.sealText(text, unb64(pass)); },
      openText: async (text, pass) => { const qv = await QuietVault.load(); return qv.openText(text, unb64(pass)); },
    };
  });
  const b = (x) => Buffer.from(x).toString('base64');
  const out = (r) => ({...r, bytes: Buffer.from(r.b64, 'base64')});
  return {
    seal: async (data, pass) => out(await page.evaluate((d, p) => window.qvTest.seal(d, p), b(data), b(pass))),
    open: async (data, pass, answer = false) => out(await page.evaluate((d, p, a) => window.qvTest.open(d, p, a), b(data), b(pass), answer)),
    sealText: (text, pass) => page.evaluate((t, p) => window.qvTest.sealText(t, p), text, b(pass)),
    openText: (text, pass) => page.evaluate((t, p) => window.qvTest.openText(t, p), text, b(pass)),
  };
}

module.exports = {engine, firefox, core, accessKey, root, build, cli, pagePath, tempDir, launch, openPage, enterPassphrase, memo, setMemo, openDialog,
                  idle, runCli, randomPassphrase};
