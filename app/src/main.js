'use strict';
// The bundle's entry: registers the application with the launcher.

const os = require('node:os');
const { run } = require('./run.js');

globalThis.AppRegistry.registerRunnable('parvel', (initialProps) => run(initialProps, {
  registry: globalThis.TurboModuleRegistry,
  env: process.env,
  input: process.stdin,
  output: process.stdout,
  errors: process.stderr,
  home: os.homedir(),
}));
