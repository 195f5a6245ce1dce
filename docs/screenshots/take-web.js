// Takes the README's pictures of the page in headless chromium: at a desktop's width with a
// message sealed, and at a phone's width with the passphrase dialog open.
//   node docs/screenshots/take-web.js [PAGE]     (default: the one build/quietvault-VERSION.html)
'use strict';
const path = require('node:path');
const lib = require(path.join(__dirname, '..', '..', 'tests', 'web', 'lib.js'));

if (process.argv[2]) process.env.QV_PAGE = process.argv[2];
const out = (name) => path.join(__dirname, name);
const message = 'Dear Ann,\n\nthe key to the garden shed is under the third flower pot on the left.\n\nSee you on Sunday,\nBob';

(async () => {
  const browser = await lib.launch();
  try {
    const {page} = await lib.openPage(browser, {stream: 'none', dir: lib.tempDir('shots')});
    await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: 'light'}]);
    await page.setViewport({width: 1024, height: 700, deviceScaleFactor: 1});
    await lib.setMemo(page, message);
    await page.click('#encrypt');
    await lib.enterPassphrase(page, 'garden shed 1973');
    await lib.idle(page);
    await page.evaluate(() => { document.querySelector('#status').textContent = 'Encrypted. Copy the envelope and send it.'; });
    await page.screenshot({path: out('page-desktop.png')});

    await page.setViewport({width: 390, height: 760, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
    await lib.setMemo(page, message);
    await page.click('#Clear');
    await lib.setMemo(page, message);
    await page.click('#encrypt');
    await page.waitForSelector('#enterCode[open]');
    await page.$eval('#Edit1', (e) => { e.value = 'garden shed 1973'; });
    await page.screenshot({path: out('page-phone.png')});
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error('take-web:', e.message || e); process.exit(1); });
