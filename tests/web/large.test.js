// A 300 MB file through the real page, written as it is made: Cancel half way leaves nothing,
// a full run gives the exact bytes, and the renderer's memory stays bounded throughout.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib');

const size = Number(process.env.QV_WEB_LARGE_BYTES || 300_000_000);
// What the page may hold whatever the size: the module, its slices, and the chunks on their way
// to the file; far below the file's own size.
const boundMiB = 160;
const pass = 'large file passphrase';
let browser, dir, input, digest, passFile;

before(async () => {
  browser = await lib.launch();
  dir = lib.tempDir('large');
  input = path.join(dir, 'big.bin');
  passFile = path.join(dir, 'pass');
  fs.writeFileSync(passFile, pass + '\n');
  // Random bytes made in 16 MiB pieces, hashed on the way.
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(input, 'w');
  for (let left = size; left > 0;) {
    const piece = crypto.randomBytes(Math.min(left, 16 << 20));
    hash.update(piece);
    fs.writeSync(fd, piece);
    left -= piece.length;
  }
  fs.closeSync(fd);
  digest = hash.digest('hex');
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

const sha256 = (file) => new Promise((resolve, reject) => {
  const hash = crypto.createHash('sha256');
  fs.createReadStream(file).on('data', (d) => hash.update(d)).on('end', () => resolve(hash.digest('hex'))).on('error', reject);
});

// Samples the renderer every quarter second: the JavaScript heap through the protocol, and the
// resident memory of its process from /proc.
async function watchMemory(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  const browserCdp = await page.browser().target().createCDPSession();
  const {processInfo} = await browserCdp.send('SystemInfo.getProcessInfo');
  const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  const peak = {heap: 0, rss: 0};
  const rss = (pid) => {
    try { return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024; } catch { return 0; }
  };
  let running = true;
  const loop = (async () => {
    while (running) {
      const {metrics} = await cdp.send('Performance.getMetrics');
      peak.heap = Math.max(peak.heap, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
      peak.rss = Math.max(peak.rss, ...renderers.map(rss));
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  return async () => { running = false; await loop; return peak; };
}

async function command(page, button, file) {
  await page.$eval('#status', (e) => { e.textContent = ''; });
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#' + button)]);
  await chooser.accept([file]);
  await lib.enterPassphrase(page, pass);
  await page.waitForSelector('#progress[open]');
}
// Clicks our own "Choose …" when the browser's grace for its save dialog has run out.
const finish = (page) => page.waitForFunction(() => {
  const choose = document.querySelector('#chooseTarget[open] #chooseTargetOK');
  if (choose) choose.click();
  return /^(En|De)crypted |^Cancelled/.test(document.querySelector('#status').textContent);
}, {timeout: 600000, polling: 200});

async function cancelHalfWay(page) {
  await page.waitForFunction(() => {
    const choose = document.querySelector('#chooseTarget[open] #chooseTargetOK');
    if (choose) choose.click();
    const bar = document.querySelector('#progressBar');
    return bar.hasAttribute('value') && bar.value >= bar.max / 2;
  }, {timeout: 600000, polling: 100});
  await page.click('#progressCancel');
  await finish(page);
  assert.match(await page.$eval('#status', (e) => e.textContent), /^Cancelled/);
}

test(`a ${size} byte file: Cancel half way, then sealed and opened whole, memory bounded`, {timeout: 1800000}, async () => {
  const {page, files} = await lib.openPage(browser, {stream: 'fake', dir});
  const stop = await watchMemory(page);

  await command(page, 'EncFile', input);
  await cancelHalfWay(page);
  assert.deepEqual([...files.values()].map((f) => f.state), ['removed'], 'Cancel leaves no file');

  await command(page, 'EncFile', input);
  await finish(page);
  const sealed = [...files.values()].find((f) => f.state === 'closed').file;
  const fromCli = path.join(dir, 'from-cli.bin');
  lib.runCli(['open', '--passphrase-file', passFile, '-o', fromCli, sealed]);
  assert.equal(await sha256(fromCli), digest, 'the CLI opens the page\'s envelope to the exact bytes');
  fs.rmSync(fromCli);

  await command(page, 'DecFile', sealed);
  await cancelHalfWay(page);
  assert.deepEqual([...files.values()].map((f) => f.state), ['removed', 'closed', 'removed'], 'Cancel leaves no file');
  await command(page, 'DecFile', sealed);
  await finish(page);
  const opened = [...files.values()].filter((f) => f.state === 'closed').map((f) => f.file).find((f) => f !== sealed);
  assert.equal(await sha256(opened), digest, 'the page opens its envelope to the exact bytes');

  const peak = await stop();
  const mib = (n) => (n / 1048576).toFixed(1);
  console.log(`renderer peak: JS heap ${mib(peak.heap)} MiB, resident ${mib(peak.rss)} MiB, for ${mib(size)} MiB`);
  assert.ok(peak.heap < boundMiB * 1048576, `JS heap ${mib(peak.heap)} MiB`);
  assert.ok(peak.rss < (boundMiB + 160) * 1048576, `renderer resident ${mib(peak.rss)} MiB`);
  await page.close();
});
