// TEST-ONLY: the page inlined without scripts/make-web, for developing the tests before make web
// exists: with the stand-in wrapper, or with --real MODULE the real module and web/core/qvcore.js
// (no Content-Security-Policy: that is make-web's).
//   node tests/web/standin/make-page.js OUT [--real build-wasm/web/quietvault-core.js]
'use strict';
const fs = require('fs');
const path = require('path');
const root = path.resolve(__dirname, '../../..');
const read = (p) => fs.readFileSync(path.resolve(root, p), 'utf8');
const [out, flag, modulePath] = process.argv.slice(2);
const core = flag === '--real'
  ? '<script>' + read(modulePath) + '</script>\n<script>' + read('web/core/qvcore.js') + '</script>'
  : '<script>' + read('tests/web/standin/qvcore-standin.js') + '</script>';
let html = read('web/page/index.html');
html = html.replace('<link rel="stylesheet" href="page.css">', () => '<style>' + read('web/page/page.css') + '</style>');
html = html.replace('<script src="../core/qvcore.js"></script>', () => core);
html = html.replace('<script src="page.js"></script>', () => '<script>' + read('web/page/page.js') + '</script>');
fs.writeFileSync(out, html);
