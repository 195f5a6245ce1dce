// bench/web's measures in headless chromium: the page's seal and open of FILE through its own
// wrapper (the bytes read in slices from the disk-backed File, the result handed to a sink that
// drops it, as a save dialog's stream would take it), the renderer's memory meanwhile, and how
// long the page takes to be ready to type in and to have its core. Prints "name value" lines.
//   node bench/web.js PAGE FILE ENVELOPE REPS     (ENVELOPE: FILE sealed by the CLI)
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const lib = require(path.join(__dirname, '..', 'tests', 'web', 'lib.js'));

const [pagePath, file, envelopeFile, reps] = process.argv.slice(2);
process.env.QV_PAGE = pagePath;

(async () => {
  const browser = await lib.launch();
  try {
    // Opening: the best of a few fresh loads.
    let typing = Infinity, core = Infinity;
    for (let i = 0; i < 5; ++i) {
      const page = await browser.newPage();
      await page.goto('file://' + pagePath, {waitUntil: 'domcontentloaded'});
      const t = await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd);
      const c = await page.waitForFunction(() => !document.querySelector('#encrypt').disabled && performance.now(), {polling: 'raf'});
      typing = Math.min(typing, t);
      core = Math.min(core, await c.jsonValue());
      await page.close();
    }
    console.log(`ready-to-type-ms ${typing.toFixed(0)}`);
    console.log(`core-ready-ms ${core.toFixed(0)}`);

    const page = await browser.newPage();
    await page.goto('file://' + pagePath);
    await page.waitForSelector('#encrypt:not([disabled])');
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    // What the page holds before any work, its core ready: what no file command can go below.
    const renderers = async () => (await (await browser.target().createCDPSession()).send('SystemInfo.getProcessInfo'))
      .processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
    const status = (pid, field) => {
      try { return Number(new RegExp(field + ':\\s+(\\d+)').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024; } catch { return 0; }
    };
    await new Promise((resolve) => setTimeout(resolve, 500));
    let idle = 0;
    for (const pid of await renderers()) idle = Math.max(idle, status(pid, 'VmRSS'));
    console.log(`renderer-idle-rss-mib ${(idle / 1048576).toFixed(1)}`);
    // Two files from the disk, as the file chooser gives them.
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.multiple = true;
      input.id = 'benchFiles';
      input.hidden = true;
      document.body.append(input);
    });
    await (await page.$('#benchFiles')).uploadFile(file, envelopeFile);
    let peakHeap = 0;
    const sample = setInterval(async () => {
      try {
        const {metrics} = await cdp.send('Performance.getMetrics');
        peakHeap = Math.max(peakHeap, metrics.find((m) => m.name === 'JSHeapUsedSize').value);
      } catch {}
    }, 100);
    const best = {seal: 0, open: 0};
    for (let r = 0; r < Number(reps); ++r) {
      const out = await page.evaluate(async () => {
        const qv = await QuietVault.load();
        const pass = new TextEncoder().encode('bench passphrase');
        const [plain, envelope] = document.querySelector('#benchFiles').files;
        // The results are dropped, as a save dialog's stream takes them, without a copy.
        const drop = {write: async () => {}, close: async () => {}, abort: async () => {}};
        const options = {signal: new AbortController().signal, progress() {}, ask: async () => true};
        let t0 = performance.now();
        const sealed = await qv.sealFile(plain, pass, drop, options);
        const sealMs = performance.now() - t0;
        t0 = performance.now();
        const opened = await qv.openFile(envelope, pass, drop, options);
        const openMs = performance.now() - t0;
        qv.wipe();
        return {ok: !!(sealed.ok && opened.ok), sealMs, openMs, size: plain.size};
      });
      if (!out.ok) throw new Error('the page did not seal and open the file');
      best.seal = Math.max(best.seal, out.size / out.sealMs / 1000);
      best.open = Math.max(best.open, out.size / out.openMs / 1000);
    }
    clearInterval(sample);
    let rss = 0;
    for (const pid of await renderers()) rss = Math.max(rss, status(pid, 'VmHWM'));
    console.log(`page-seal-mbps ${best.seal.toFixed(1)}`);
    console.log(`page-open-mbps ${best.open.toFixed(1)}`);
    console.log(`renderer-heap-mib ${(peakHeap / 1048576).toFixed(1)}`);
    console.log(`renderer-peak-rss-mib ${(rss / 1048576).toFixed(1)}`);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error('bench/web:', e.message || e); process.exit(1); });
