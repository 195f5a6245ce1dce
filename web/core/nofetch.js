// Runs inside the module's loader (emscripten --pre-js). The module travels inside this file, so
// nothing is ever fetched, not even its own bytes from their data: URL: the page's policy refuses
// every connection, and the attempt alone would show in the browser's network log. Without fetch
// the loader decodes the bytes it holds.
var fetch = undefined;
