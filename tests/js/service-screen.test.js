'use strict';
// The full-screen face attached to a service, as a person uses it: bob's
// service in one network namespace with his full screen attached in a tmux
// terminal, alice's full screen (an engine of its own) in the other. Needs
// root and tmux.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');
const { waitFor: until } = require('./service-support.js');
const { createTerminals, tmuxMissing } = require('./terminals.js');
const { IP } = require('./browser.js');

const skip = netns.unavailableReason() || tmuxMissing() || false;

test('a full screen attached to the service chats through it, and leaving it leaves the service receiving',
  { skip, timeout: 240000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-service-screen-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const runtime = path.join(folder, 'runtime');
    fs.mkdirSync(runtime, { mode: 0o700 });
    const env = { XDG_RUNTIME_DIR: runtime, DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '', WAYLAND_DISPLAY: '' };
    const data = (name) => ['--data', path.join(folder, name, 'data'), '--downloads', path.join(folder, name, 'downloads')];

    const service = spawn(IP, ['netns', 'exec', pair.names[1], process.execPath, launcher, 'service', ...data('bob'),
      '--name', 'bob'], { env: { ...process.env, ...env, PARVEL_ADDON: addonFile }, stdio: ['ignore', 'pipe', 'pipe'] });
    let serviceOutput = '';
    service.stdout.on('data', (chunk) => { serviceOutput += chunk; });
    service.stderr.on('data', (chunk) => { serviceOutput += chunk; });
    const serviceEnded = new Promise((resolve) => service.on('close', (code, signal) => resolve({ code, signal })));
    t.after(() => service.kill('SIGKILL'));
    await until(() => /control socket/.test(serviceOutput), `the service to start: ${serviceOutput}`, 30000);

    const terminals = createTerminals(`parvel-svc-screen-${process.pid}`);
    t.after(() => terminals.close());
    const { type } = terminals;
    const now = (session) => terminals.screen(session, { history: false });
    const waitFor = (session, pattern, timeoutMs = 30000) => terminals.waitFor(session, pattern, { timeoutMs, history: false });
    const open = (session, index, args) => terminals.open(session, pair.names[index], [...args, '--no-bell'], { columns: 120, rows: 36, env });

    open('B', 1, data('bob'));
    await waitFor('B', /Attached to the parvel service \(pid \d+\)/);
    open('A', 0, [...data('alice'), '--name', 'alice']);
    // The bound is for a busy machine: a peer heard before it listens is tried again when it asks for a description.
    await waitFor('A', /● 1 bob/, 75000);
    await waitFor('B', /● 1 alice/, 75000);

    // A text to bob arrives in the service and shows in his full screen; his answer goes out through the service.
    type('A', '/chat bob');
    type('A', 'hello bob');
    await waitFor('B', /● 1 alice\s+1│/);
    type('B', '/chat 1');
    await waitFor('B', /alice: hello bob/);
    await waitFor('A', /me: hello bob {2}✓✓ read/);
    type('B', 'hi alice');
    await waitFor('A', /bob: hi alice/);
    await waitFor('B', /me: hi alice {2}✓✓ delivered/);

    // Leaving the face says that the service goes on, and it does: a text sent meanwhile is there when bob is back.
    type('B', '/quit');
    assert.equal(await terminals.exitOf('B'), 0);
    assert.match(terminals.screen('B'), /the parvel service \(pid \d+\) keeps running/);
    type('A', 'while you were away');
    await waitFor('A', /me: while you were away {2}✓✓ delivered/);
    assert.equal(service.exitCode, null, serviceOutput);
    open('B2', 1, data('bob'));
    await waitFor('B2', /Attached to the parvel service/);
    type('B2', '/chat 1');
    await waitFor('B2', /alice: while you were away/);
    assert.match(now('B2'), /me: hi alice/);

    type('A', '/quit');
    assert.equal(await terminals.exitOf('A'), 0);
    type('B2', '/quit');
    assert.equal(await terminals.exitOf('B2'), 0);
    service.kill('SIGTERM');
    const ended = await Promise.race([serviceEnded, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
    assert.deepEqual(ended, { code: 0, signal: null }, serviceOutput);
  });
