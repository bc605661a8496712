'use strict';
// Shared by the JavaScript tests: where the addons are, bounded waits for
// events, and child processes with a deadline.

const path = require('node:path');
const { spawn } = require('node:child_process');

const root = path.join(__dirname, '..', '..');

function fromEnvironment(name, fallback) {
  return process.env[name] ? path.resolve(process.env[name]) : path.join(root, fallback);
}

// The real addon, and the same addon with the test module in it.
const addonFile = fromEnvironment('PARVEL_ADDON', 'build/release/parvel.node');
const testAddonFile = fromEnvironment('PARVEL_TEST_ADDON', 'build/release/parvel-test.node');
const launcher = path.join(root, 'bin', 'parvel');
const fixtures = path.join(__dirname, 'fixtures');

// Subscribes through `subscribe` and resolves with the first `count` events.
// The deadline timer also keeps the process alive while it waits.
function collect(subscribe, count, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const events = [];
    const timer = setTimeout(() => {
      subscription.remove();
      reject(new Error(`timed out with ${events.length} of ${count} events`));
    }, timeoutMs);
    const subscription = subscribe((event) => {
      events.push(event);
      if (events.length === count) {
        clearTimeout(timer);
        subscription.remove();
        resolve(events);
      }
    });
  });
}

// Runs node with the arguments; resolves with the exit code, signal and output.
function run(args, { env = {}, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`'${args.join(' ')}' did not end within ${timeoutMs} ms\n${stdout}\n${stderr}`));
    }, timeoutMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

module.exports = { root, addonFile, testAddonFile, launcher, fixtures, collect, run };
