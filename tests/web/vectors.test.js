// The vectors of tests/data, opened by the page's core: each envelope to its expected bytes, each
// damaged one with its question, each failure with the caption tests/data/README.md gives it.
'use strict';
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib');

const data = path.join(lib.root, 'tests', 'data');
const pass = Buffer.from('quietvault test vectors');
// The README's tables: `| `name` | ... | last column |`.
const table = (heading) => {
  const readme = fs.readFileSync(path.join(data, 'README.md'), 'utf8');
  const part = readme.slice(readme.indexOf(heading)).split('\n## ')[0];
  return [...part.matchAll(/^\| `([^`]+\.txt)` \|.*\| ([^|]+?) \|$/gm)].map((m) => ({name: m[1], last: m[2]}));
};

let browser, page, qv, dir;
before(async () => {
  browser = await lib.launch();
  dir = lib.tempDir('vectors');
  ({page} = await lib.openPage(browser, {stream: 'none', dir}));
  qv = await lib.core(page);
});
after(async () => {
  await browser.close();
  fs.rmSync(dir, {recursive: true, force: true});
});

// The CLI, over the same core, is the oracle for what is asked and told: it refuses what the
// page asks about, and prints the note the page shows.
function cliVerdict(file) {
  const passFile = path.join(dir, 'pass');
  fs.writeFileSync(passFile, pass);
  const run = spawnSync(lib.cli, ['open', '--passphrase-file', passFile, file]);
  return {refused: run.status !== 0, note: / note: /.test(run.stderr.toString())};
}

test('envelopes and repaired envelopes open to their expected bytes, asking and telling as the CLI', async () => {
  const names = fs.readdirSync(path.join(data, 'opened'));
  assert.ok(names.length > 20);
  for (const name of names) {
    const file = path.join(data, name);
    const opened = await qv.open(fs.readFileSync(file), pass, true);
    const cli = cliVerdict(file);
    assert.equal(opened.result.ok, true, name);
    assert.deepEqual(opened.asked.map((q) => q.caption), cli.refused ? ['Damaged Message'] : [], name);
    assert.equal(!!opened.result.note, cli.note, name);
    assert.ok(opened.bytes.equals(fs.readFileSync(path.join(data, 'opened', name))), name);
  }
});

test('damaged envelopes ask before anything is written; No writes nothing', async () => {
  const rows = table('## `damaged_*`');
  assert.ok(rows.length > 0);
  // Every one asks, the count off or not: a value no writer makes is evidence as good as the count.
  for (const {name} of rows) {
    const opened = await qv.open(fs.readFileSync(path.join(data, name)), pass, false);
    assert.equal(opened.asked.length, 1, name);
    assert.equal(opened.asked[0].caption, 'Damaged Message', name);
    assert.equal(opened.bytes.length, 0, name);
    assert.notEqual(opened.state, 'closed', name);
  }
});

test('failures come with their captions', async () => {
  const rows = table('## `failure_*`');
  assert.ok(rows.length >= 14);
  for (const {name, last} of rows) {
    const opened = await qv.open(fs.readFileSync(path.join(data, name)), pass);
    assert.equal(opened.result.failure && opened.result.failure.caption, last, name);
    assert.equal(opened.bytes.length, 0, name);
  }
});
