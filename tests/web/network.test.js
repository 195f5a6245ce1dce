// Nothing leaves the page and nothing stays behind: opened from a file with the network cut, a
// whole session of sealing and opening makes no request at all, and leaves no storage.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const lib = require('./lib');

let browser, dir;
before(async () => {
  browser = await lib.launch();
  dir = lib.tempDir('network');
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

test('loaded from file:// with the network cut, sealing and opening make no request', async () => {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  const requests = [];
  cdp.on('Network.requestWillBeSent', (e) => requests.push(e.request.url));
  cdp.on('Network.webSocketCreated', (e) => requests.push(e.url));
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1});
  const url = 'file://' + lib.pagePath();
  await page.goto(url);
  await page.waitForSelector('#encrypt:not([disabled])');

  await lib.setMemo(page, 'nothing leaves');
  await page.click('#encrypt');
  await lib.enterPassphrase(page, 'network test');
  await lib.idle(page);
  await page.click('#decrypt');
  await lib.enterPassphrase(page);
  await lib.idle(page);
  assert.equal(await lib.memo(page), 'nothing leaves');

  // The page's own file is the one load the log may show.
  assert.deepEqual(requests.filter((r) => r !== url), []);
  const left = await page.evaluate(async () => ({
    localStorage: (() => { try { return localStorage.length; } catch { return 0; } })(),
    sessionStorage: (() => { try { return sessionStorage.length; } catch { return 0; } })(),
    cookie: document.cookie,
    databases: indexedDB.databases ? (await indexedDB.databases().catch(() => [])).length : 0,
    workers: navigator.serviceWorker ? (await navigator.serviceWorker.getRegistrations().catch(() => [])).length : 0,
  }));
  assert.deepEqual(left, {localStorage: 0, sessionStorage: 0, cookie: '', databases: 0, workers: 0});
  await page.close();
});

test('the page\'s own policy refuses a connection before it is made', async () => {
  const page = await browser.newPage();
  await page.goto('file://' + lib.pagePath());
  await page.waitForSelector('#encrypt:not([disabled])');
  const outcome = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    let fetched = 'fetched';
    try { await fetch('http://127.0.0.1:9/'); } catch { fetched = 'refused'; }
    // The violation's event is queued as a task: waited for, for 10 s at most, not for a fixed moment.
    const until = Date.now() + 10000;
    while (violations.length === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    return {fetched, violations};
  });
  assert.deepEqual(outcome, {fetched: 'refused', violations: ['connect-src']});
  await page.close();
});

// The module's bytes (most of the file) are carried, gzipped, in an element no browser runs, and compiled
// only once the page is up: the page's own scripts, which the policy allows by their hashes, are
// parsed and run without waiting on them, and the page takes typing before its core is ready.
test('the module travels outside the scripts the page runs, and the page takes typing first', async () => {
  const html = fs.readFileSync(lib.pagePath(), 'utf8');
  const wasmMagic = 'AGFzbQ';  // "\0asm" in base64
  const run = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  assert.ok(run.length >= 3, 'the page runs its loader, its wrapper and its own script');
  assert.ok(run.every((code) => !code.includes(wasmMagic)), 'a script the page runs carries the module');
  const page = await browser.newPage();
  // The core's compile never ends here: the page must still be up and take typing.
  await page.evaluateOnNewDocument(() => { WebAssembly.instantiate = () => new Promise(() => {}); });
  await page.goto('file://' + lib.pagePath());
  const carried = await page.evaluate(() => {
    const e = document.getElementById('quietvault-module');
    return e && {tag: e.tagName, type: e.type, starts: e.textContent.trim().slice(0, 4)};
  });
  assert.deepEqual(carried, {tag: 'SCRIPT', type: 'application/octet-stream', starts: 'H4sI'});  // gzip, in base64
  await page.type('#Memo', 'typed before the core');
  assert.equal(await lib.memo(page), 'typed before the core');
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), true);
  await page.close();
});
