#!/usr/bin/env node
'use strict';
// Writes app/main.jsbundle, the entry the launcher runs. The launcher runs a
// bundle as a CommonJS module of its folder, so the bundle only needs to
// require the application's entry in src/.
//   node app/bundle.js           writes app/main.jsbundle
//   node app/bundle.js --check   exits 1 when app/main.jsbundle is out of date

const fs = require('node:fs');
const path = require('node:path');

const target = path.join(__dirname, 'main.jsbundle');

function generate() {
  return [
    '// Written by app/bundle.js: the application lives in app/src/ (entry: src/main.js).',
    "require('./src/main.js');",
    '',
  ].join('\n');
}

if (require.main === module) {
  const text = generate();
  if (process.argv[2] === '--check') {
    const current = fs.existsSync(target) ? fs.readFileSync(target, 'utf8') : '';
    if (current !== text) {
      console.error('app/main.jsbundle is out of date: run `node app/bundle.js`');
      process.exit(1);
    }
  } else {
    fs.writeFileSync(target, text);
  }
}

module.exports = { generate, target };
