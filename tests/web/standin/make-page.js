// TEST-ONLY: the page with the stand-in wrapper inlined, for developing the tests before the
// WebAssembly core exists. make-web builds the real page.
'use strict';
const fs = require('fs');
const path = require('path');
const root = path.resolve(__dirname, '../../..');
const read = (p) => fs.readFileSync(path.join(root, p), 'utf8');
let html = read('web/page/index.html');
html = html.replace('<link rel="stylesheet" href="page.css">', () => '<style>' + read('web/page/page.css') + '</style>');
html = html.replace('<script src="../core/qvcore.js"></script>', () => '<script>' + read('tests/web/standin/qvcore-standin.js') + '</script>');
html = html.replace('<script src="page.js"></script>', () => '<script>' + read('web/page/page.js') + '</script>');
fs.writeFileSync(process.argv[2], html);
