'use strict';
// The host over a process's life, each case in a process of its own: what
// keeps it running, what ends it, and what becomes of exceptions and pending
// work on the way.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { testAddonFile, launcher, fixtures, run } = require('./support.js');

function launch(scenario, env = {}) {
  return run([launcher, '--bundle', path.join(fixtures, 'lifecycle.jsbundle')],
    { env: { PARVEL_ADDON: testAddonFile, PARVEL_SCENARIO: scenario, ...env } });
}

test('a held host keeps the process alive for work that arrives later from another thread', async () => {
  const result = await launch('held');
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'started held\ntask late\n');
});

test('without a hold the process ends when JavaScript has nothing left, dropping later work', async () => {
  const result = await launch('free');
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'started free\n');
});

test('a hold released on another thread lets the process end', async () => {
  const result = await launch('released');
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'started released\n');
});

test('process.exit with work in flight ends cleanly with its code', async () => {
  // process.exit() skips Node's own teardown, so under ASan the JavaScript
  // engine's heap would show as leaked; the addon's teardown still runs.
  const asan = process.env.ASAN_OPTIONS;
  const result = await launch('exit', { ASAN_OPTIONS: `${asan ? `${asan}:` : ''}detect_leaks=0` });
  assert.equal(result.signal, null);
  assert.equal(result.code, 3, result.stderr);
  assert.equal(result.stdout, '');
  assert.equal(result.stderr, '');
});

test('exceptions from listeners, tasks and conversions are uncaught exceptions; the rest still runs', async () => {
  const result = await run([path.join(fixtures, 'uncaught.js'), testAddonFile]);
  assert.equal(result.code, 0, result.stdout + result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    errors: ['RangeError: listener failed', 'Error: task failed', 'Error: converter failed'],
    second: ['x'],
  });
});

test('after a shutdown nothing pending is delivered and the modules are gone', async () => {
  const result = await run([path.join(fixtures, 'shutdown.js'), testAddonFile]);
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(result.stdout.trim().split('\n'), [
    "Module 'ParvelHostTestModule' no longer exists",
    "Module 'ParvelHostTestModule' asked for after the host was shut down",
    'end',
  ]);
});
