// Through the real page, as a user drives it: typed text sealed and opened, a quoted e-mail, the
// questions and their No, the passphrase's refusals, and files chosen, saved and downloaded.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib');

const pass = 'ui test passphrase';
// What drives the browser through the DevTools protocol, or stands in for Chromium's save dialog,
// runs in Chromium only; the rest in Firefox too.
const chromiumOnly = lib.firefox ? test.skip : test;
let browser, dir, passFile;
before(async () => {
  browser = await lib.launch();
  dir = lib.tempDir('ui');
  passFile = path.join(dir, 'pass');
  fs.writeFileSync(passFile, pass + '\n');
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

const cliSealText = (text) => lib.runCli(['seal', '--text', '--passphrase-file', passFile], Buffer.from(text)).toString('latin1');

async function press(page, id) {
  await page.click('#' + id);
}

test('typed text is sealed, the passphrase is remembered, and the envelope opens again', async () => {
  const {page} = await lib.openPage(browser);
  const text = 'Meet me at the station, 7 o\'clock.\nBring the map — and «the key».';
  await page.click('#Memo');
  await page.keyboard.type(text);
  await press(page, 'encrypt');
  await lib.enterPassphrase(page, pass);
  await lib.idle(page);
  const envelope = await lib.memo(page);
  assert.match(envelope, /^Hi, this is quietvault\. \d+ \d\r?\n/);
  assert.ok(!envelope.includes('station'));
  // The CLI opens what the page sealed: the text and the zero byte the window seals after it.
  const opened = lib.runCli(['open', '--passphrase-file', passFile], Buffer.from(envelope));
  assert.deepEqual(opened, Buffer.concat([Buffer.from(text), Buffer.from([0])]));

  await press(page, 'decrypt');
  await page.waitForSelector('#enterCode[open]');
  // The remembered passphrase stands selected.
  assert.deepEqual(await page.$eval('#Edit1', (e) => [e.value, e.selectionStart, e.selectionEnd]), [pass, 0, pass.length]);
  await lib.enterPassphrase(page);  // Enter takes the remembered passphrase
  await lib.idle(page);
  assert.equal(await lib.memo(page), text);
  await page.close();
});

chromiumOnly('Alt+E and Alt+D are the access keys of Encrypt and Decrypt', async () => {
  const {page} = await lib.openPage(browser);
  await lib.setMemo(page, 'by keys');
  await lib.accessKey(page, 'e');
  await lib.enterPassphrase(page, pass);
  await lib.idle(page);
  assert.match(await lib.memo(page), /^Hi, this is quietvault\./);
  await lib.accessKey(page, 'd');
  await lib.enterPassphrase(page);
  await lib.idle(page);
  assert.equal(await lib.memo(page), 'by keys');
  await page.close();
});

test('a whole quoted e-mail pasted in opens, with the note of its repair', async () => {
  const {page} = await lib.openPage(browser);
  const text = 'The quoted one.\nSecond line.';
  const envelope = cliSealText(text);
  const mail = 'From: a@example.org\r\nSubject: Re: the plan\r\n\r\nSee below.\r\n\r\nOn Monday, b wrote:\r\n' +
      envelope.split('\r\n').map((l) => '> ' + l).join('\r\n') + '\r\n-- \r\nb\r\n';
  await lib.setMemo(page, mail);
  await press(page, 'decrypt');
  await lib.enterPassphrase(page, pass);
  await lib.idle(page);
  assert.equal(await lib.memo(page), text);
  const note = await page.$eval('#status', (e) => e.textContent);
  assert.match(note, /repair|quot/i, note);
  await page.close();
});

// Each question: the core's caption, No focused, and No (by Enter, by the button, by Escape)
// leaves the text area exactly as it was; Yes delivers.
const questionCases = [
  {name: 'damaged', caption: 'Damaged Message', answer: 'Enter',
   make: () => { const e = cliSealText('x'.repeat(300)); const lines = e.split('\r\n'); lines.splice(2, 1); return lines.join('\r\n'); }},
  {name: 'damaged, No by the button', caption: 'Damaged Message', answer: 'No',
   make: () => cliSealText('y'.repeat(300)).replace(/\r\n(.{20})/, '\r\n')},
  {name: 'wrong passphrase', caption: 'Wrong Passphrase?', answer: 'Escape', pass: 'not the passphrase',
   make: () => cliSealText('A message sealed under another passphrase.')},
  {name: 'wrong passphrase, Yes', caption: 'Wrong Passphrase?', answer: 'Yes', pass: 'not the passphrase',
   make: () => cliSealText('Yes delivers what was opened.')},
];
for (const c of questionCases) {
  test(`a question before anything is replaced: ${c.name}`, async () => {
    const {page} = await lib.openPage(browser);
    await lib.setMemo(page, 'Quoted above:\n' + c.make() + '\nthanks');
    const before = await lib.memo(page);  // as the text area holds it: its line ends are LF
    await press(page, 'decrypt');
    await lib.enterPassphrase(page, c.pass || pass);
    const asked = await lib.openDialog(page);
    assert.equal(asked.id, 'question');
    assert.equal(asked.caption, c.caption);
    assert.equal(asked.focused, 'questionNo');
    if (c.answer === 'Yes') await press(page, 'questionYes');
    else if (c.answer === 'No') await press(page, 'questionNo');
    else await page.keyboard.press(c.answer);
    await lib.idle(page);
    if (c.answer === 'Yes') assert.notEqual(await lib.memo(page), before);
    else assert.equal(await lib.memo(page), before);
    await page.close();
  });
}

// The passphrase's rule is the core's, counted in bytes: the refusal is its message box.
const keyCases = [
  {pass: 'abcd', caption: 'Encryption Key Is Too Short!'},
  {pass: 'é'.repeat(28), caption: null},  // 56 bytes: taken
  {pass: 'é'.repeat(29), caption: 'Encryption Key Is Too Long!'},
];
for (const c of keyCases) {
  test(`the passphrase ${JSON.stringify(c.pass.slice(0, 6))}… of ${Buffer.byteLength(c.pass)} bytes`, async () => {
    const {page} = await lib.openPage(browser);
    await lib.setMemo(page, 'keep me');
    await press(page, 'encrypt');
    await page.waitForSelector('#enterCode[open]');
    await page.$eval('#Edit1', (e, p) => { e.value = p; }, c.pass);
    await page.keyboard.press('Enter');
    if (c.caption) {
      const box = await lib.openDialog(page);
      assert.equal(box.id, 'messageBox');
      assert.equal(box.caption, c.caption);
      await page.keyboard.press('Enter');
      await lib.idle(page);
      assert.equal(await lib.memo(page), 'keep me');
    } else {
      await lib.idle(page);
      assert.match(await lib.memo(page), /^Hi, this is quietvault\./);
    }
    await page.close();
  });
}

test('Copy puts the whole text on the clipboard when nothing is selected', async () => {
  const {page} = await lib.openPage(browser);
  await lib.setMemo(page, 'copy all of this');
  await press(page, 'Copy');
  await page.waitForFunction(() => document.querySelector('#status').textContent !== '');
  // The clipboard read back through a text area of the page itself: Ctrl+V pastes what Copy put.
  await lib.setMemo(page, '');
  await page.focus('#Memo');
  await page.keyboard.down('Control');
  await page.keyboard.press('v');
  await page.keyboard.up('Control');
  assert.equal(await lib.memo(page), 'copy all of this');
  await page.close();
});

// A file through the file chooser and the save dialog (streaming), and through the download
// where the browser has no save dialog; the result checked against the CLI.
const fileCases = [{stream: 'fake'}, {stream: 'none'}];
for (const c of fileCases) {
  (c.stream === 'fake' ? chromiumOnly : test)(`Encrypt File and Decrypt File, ${c.stream === 'fake' ? 'written as they are made' : 'held and downloaded'}`, async () => {
    const sub = lib.tempDir('files');
    const {page, files, dir: target} = await lib.openPage(browser, {stream: c.stream, dir: sub});
    const input = path.join(sub, 'photo.jpg');
    const bytes = crypto.randomBytes(1_500_000);
    fs.writeFileSync(input, bytes);

    const run = async (button, file, pass) => {
      await page.$eval('#status', (e) => { e.textContent = ''; });
      const [chooser] = await Promise.all([page.waitForFileChooser(), press(page, button)]);
      await chooser.accept([file]);
      await lib.enterPassphrase(page, pass);
      if (c.stream === 'none') {
        await page.waitForSelector('#saveAs[open]');
        await page.keyboard.press('Enter');
      }
      await page.waitForFunction(() => /^(En|De)crypted /.test(document.querySelector('#status').textContent),
                                 {timeout: 60000});
    };
    const saved = async (name) => {
      if (c.stream === 'fake') return [...files.values()].find((f) => f.state === 'closed' && f.file.endsWith(name)).file;
      // Firefox makes the final name first, empty, and writes beside it into NAME.part, which it
      // moves over the final name at the end: the download is whole once that is gone.
      const file = path.join(target, name);
      const whole = () => fs.existsSync(file) && !fs.existsSync(`${file}.part`) && fs.statSync(file).size > 0;
      for (let i = 0; i < 600 && !whole(); ++i) await new Promise((r) => setTimeout(r, 100));
      return file;
    };

    await run('EncFile', input, pass);
    const sealed = await saved('photo.jpg.txt');
    const viaCli = lib.runCli(['open', '--passphrase-file', passFile, sealed]);
    assert.ok(viaCli.equals(bytes), 'the CLI opens the sealed file to its bytes');

    const envelopeFile = path.join(sub, 'from-cli.txt');
    fs.writeFileSync(envelopeFile, lib.runCli(['seal', '--passphrase-file', passFile, input]));
    await run('DecFile', envelopeFile, pass);
    assert.ok(fs.readFileSync(await saved('from-cli')).equals(bytes), 'the page opens the CLI\'s envelope to its bytes');
    await page.close();
    fs.rmSync(sub, {recursive: true, force: true});
  });
}

chromiumOnly('a file dropped on the page is offered for Encrypt File and Decrypt File', async () => {
  const sub = lib.tempDir('drop');
  const {page, files} = await lib.openPage(browser, {stream: 'fake', dir: sub});
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array([1, 2, 3, 0, 255])], 'dropped.bin'));
    for (const type of ['dragenter', 'dragover', 'drop'])
      document.body.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
  });
  const asked = await lib.openDialog(page);
  assert.equal(asked.id, 'dropped');
  assert.equal(asked.focused, 'droppedEnc');
  await page.keyboard.press('Enter');
  await lib.enterPassphrase(page, pass);
  await page.waitForFunction(() => /^Encrypted /.test(document.querySelector('#status').textContent));
  const sealed = [...files.values()].find((f) => f.state === 'closed').file;
  assert.deepEqual([...lib.runCli(['open', '--passphrase-file', passFile, sealed])], [1, 2, 3, 0, 255]);
  await page.close();
  fs.rmSync(sub, {recursive: true, force: true});
});

chromiumOnly('a No to the damage question leaves no file behind', async () => {
  const sub = lib.tempDir('no');
  const {page, files} = await lib.openPage(browser, {stream: 'fake', dir: sub});
  const damaged = path.join(sub, 'damaged.txt');
  const lines = cliSealText('z'.repeat(2000)).split('\r\n');
  lines.splice(3, 1);
  fs.writeFileSync(damaged, lines.join('\r\n'));
  const [chooser] = await Promise.all([page.waitForFileChooser(), press(page, 'DecFile')]);
  await chooser.accept([damaged]);
  await lib.enterPassphrase(page, pass);
  const asked = await lib.openDialog(page);
  assert.equal(asked.caption, 'Damaged Message');
  await page.keyboard.press('Enter');  // No, the default
  await lib.idle(page);
  assert.equal(await page.evaluate(() => window.qvTestPicks), 0, 'no save dialog was opened');
  assert.deepEqual([...files.values()].filter((f) => f.state !== 'removed'), []);
  await page.close();
  fs.rmSync(sub, {recursive: true, force: true});
});

// Without a save dialog the result is held whole: above what the browser holds, the page says so
// before any work, and nothing is downloaded.
chromiumOnly('a result larger than the browser holds is refused before the work', async () => {
  const sub = lib.tempDir('hold');
  const {page} = await lib.openPage(browser, {stream: 'none', dir: sub});
  const input = path.join(sub, 'film.mkv');
  fs.closeSync(fs.openSync(input, 'w'));
  fs.truncateSync(input, 500 * 1024 * 1024);  // sparse: never read
  const [chooser] = await Promise.all([page.waitForFileChooser(), press(page, 'EncFile')]);
  await chooser.accept([input]);
  await lib.enterPassphrase(page, pass);
  const box = await lib.openDialog(page);
  assert.equal(box.caption, 'Result Too Large');
  assert.match(box.text, /about [\d.]+ MiB.*at most 448\.0 MiB/);
  await page.keyboard.press('Enter');
  await lib.idle(page);
  assert.deepEqual(fs.readdirSync(sub), ['film.mkv']);
  await page.close();
  fs.rmSync(sub, {recursive: true, force: true});
});
