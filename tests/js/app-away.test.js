'use strict';
// Two machines (network namespaces joined by a veth pair), the real launcher
// in the line mode in each inside a tmux terminal: a text written while the
// other machine is away waits as queued and arrives once when it is back; a
// declined offer, and one its sender withdraws, are shown so on both ends; a
// download cut short by the sender's restart resumes and verifies. Needs root, tmux, and an
// engine that tells its peers when it stops and how transfers end.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { addonFile } = require('./support.js');
const { createTerminals, tmuxMissing } = require('./terminals.js');

// Asked inside a namespace: building the engine binds its fixed ports.
async function engineMissing(pair) {
  const script = `const parvel = require(${JSON.stringify(require.resolve('../../lib/host.js'))}).install(${JSON.stringify(addonFile)})` +
    ".TurboModuleRegistry.getEnforcing('ReactNativeParvelModule');" +
    "console.log(['ResendText', 'DeclineFileInfo', 'OnTransferEnd'].filter((name) => typeof parvel[name] !== 'function').join(', '));" +
    'parvel.Stop();';
  const { code, stdout, stderr } = await pair.spawn(0, ['-e', script], { timeoutMs: 20000 });
  assert.equal(code, 0, stderr);
  return stdout.trim() === '' ? '' : `the engine lacks ${stdout.trim()}`;
}

const skip = netns.unavailableReason() || tmuxMissing() || false;
// Without the sanitizer runtime that the asan flavour preloads into node.
const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

// Two namespaces, a folder and terminals for two line-mode applications; null when the engine lacks what the
// test needs (the test is then skipped).
async function setUp(t, label) {
  const pair = netns.create(2);
  t.after(() => pair.remove());
  const lacking = await engineMissing(pair);
  if (lacking) {
    t.skip(lacking);
    return null;
  }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-away-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const terminals = createTerminals(`parvel-${label}-${process.pid}`);
  t.after(() => terminals.close());
  return {
    pair,
    folder,
    terminals,
    waitFor: (session, pattern, timeoutMs = 20000) => terminals.waitFor(session, pattern, { timeoutMs }),
    open(session, index, who, name) {
      terminals.open(session, pair.names[index], ['--data', path.join(folder, who, 'data'),
        '--downloads', path.join(folder, who, 'downloads'), '--name', name, '--plain']);
    },
  };
}

test('a text written while the peer is away arrives once when it is back; a decline and a withdrawn offer show on both ends',
  { skip, timeout: 240000 }, async (t) => {
    const setting = await setUp(t, 'away');
    if (!setting) {
      return;
    }
    const { pair, folder, terminals, waitFor, open } = setting;
    const { screen, type } = terminals;
    const [addressA, addressB] = pair.addresses;

    open('A', 0, 'a', 'alice');
    open('B', 1, 'b', 'bob');
    await waitFor('A', new RegExp(`\\+ peer 1: bob at ${addressB}, online`), 75000);
    await waitFor('B', new RegExp(`\\+ peer 1: alice at ${addressA}, online`), 75000);
    type('A', '/chat 1');
    await waitFor('A', /--- chat with bob/);

    // Bob leaves: alice is told, and what she writes waits.
    type('B', '/quit');
    assert.equal(await terminals.exitOf('B'), 0);
    await waitFor('A', new RegExp(`\\* peer 1: bob at ${addressB}, offline`), 10000);
    type('A', 'written while you were away');
    await waitFor('A', /me: written while you were away {2}\[queued\]/);

    // Bob comes back: the text goes out by itself, and arrives once.
    open('B2', 1, 'b', 'bob');
    await waitFor('A', new RegExp(`\\* peer 1: bob at ${addressB}, online`), 30000);
    await waitFor('A', /~ delivered: "written while you were away" to bob/);
    await waitFor('B2', /alice: written while you were away/);
    type('B2', `/chat ${addressA}`);
    await waitFor('B2', /--- chat with alice/);
    const shown = screen('B2').split('\n').filter((line) => /alice: written while you were away/.test(line));
    assert.equal(shown.length, 2, `once as it arrived, once in the history:\n${screen('B2')}`);

    // An offer declined: both ends say so, and nothing is left to cancel.
    const offered = path.join(folder, 'outbox', 'notes.txt');
    fs.mkdirSync(path.dirname(offered));
    fs.writeFileSync(offered, 'notes\n');
    type('A', `/send-file ${offered}`);
    await waitFor('B2', /\? file 1 offered by alice \([\d.]+\): notes\.txt \(6 B\): \/accept 1 or \/decline 1/);
    type('B2', '/decline 1');
    await waitFor('B2', /< file 1 declined/);
    await waitFor('A', /x file 1 declined by bob: notes\.txt/, 10000);
    type('A', '/transfers');
    await waitFor('A', /file 1 to bob \([\d.]+\): notes\.txt \(6 B\) declined by bob/);

    // An offer its sender withdraws before it is answered: the receiver is told, and cannot take it.
    type('A', `/send-file ${offered}`);
    await waitFor('B2', /\? file 2 offered by alice/);
    type('A', '/cancel 2');
    await waitFor('A', /x file 2 cancelled/);
    await waitFor('B2', /x file 2 cancelled by alice/, 10000);
    type('B2', '/accept 2');
    await waitFor('B2', /! file 2 is not an offer waiting for an answer \(it is cancelled\)/);
    assert.doesNotMatch(screen('A') + screen('B2'), /GUID '/, 'no raw GUID error');

    type('B2', '/quit');
    assert.equal(await terminals.exitOf('B2'), 0);
    type('A', '/quit');
    assert.equal(await terminals.exitOf('A'), 0);
  });

test('a download cut short by its sender\'s restart resumes from its .part once the sender serves the offer again',
  { skip, timeout: 240000 }, async (t) => {
    const setting = await setUp(t, 'restart');
    if (!setting) {
      return;
    }
    const { pair, folder, terminals, waitFor, open } = setting;
    const { screen, type } = terminals;
    const [, addressB] = pair.addresses;
    // Slow enough to be cut in the middle.
    execFileSync('ip', ['netns', 'exec', pair.names[0], 'tc', 'qdisc', 'add', 'dev', 'veth0', 'root', 'tbf', 'rate', '4mbit',
      'burst', '32kbit', 'latency', '400ms'], { env: plainEnvironment });
    const offered = path.join(folder, 'outbox', 'film.bin');
    fs.mkdirSync(path.dirname(offered));
    fs.writeFileSync(offered, crypto.randomBytes(4 * 1024 * 1024));

    open('A', 0, 'a', 'alice');
    open('B', 1, 'b', 'bob');
    await waitFor('A', new RegExp(`\\+ peer 1: bob at ${addressB}, online`), 75000);
    await waitFor('B', /\+ peer 1: alice at/, 75000);
    type('A', '/chat 1');
    type('A', `/send-file ${offered}`);
    await waitFor('B', /\? file 1 offered by alice/);
    type('B', '/accept 1');
    await waitFor('B', /= file 1 receiving from alice: film\.bin .* [1-9]\d?% /, 30000);
    type('A', '/quit');
    assert.equal(await terminals.exitOf('A'), 0);
    await waitFor('B', /x file 1 interrupted \(\/resume continues it\)/, 15000);
    const downloads = path.join(folder, 'b', 'downloads');
    assert.deepEqual(fs.readdirSync(downloads), ['film.bin.part'], 'nothing looks finished');

    open('A2', 0, 'a', 'alice');
    await waitFor('A2', /1 offer of the last run offered again/);
    // Asked for once bob sees alice back: a request made while she is still shown offline may go nowhere.
    await waitFor('B', /\* peer 1: alice at [\d.]+, online/, 30000);
    type('B', '/resume 1');
    await waitFor('B', /< file 1 resuming at [1-9][\d.]* [KM]iB/);
    await waitFor('B', /= file 1 received from alice: film\.bin \[#{20}\] 100% 4\.0 MiB\/4\.0 MiB · verified/, 60000);
    assert.deepEqual(fs.readdirSync(downloads), ['film.bin']);
    assert.ok(fs.readFileSync(offered).equals(fs.readFileSync(path.join(downloads, 'film.bin'))), 'the file arrived whole');
    assert.doesNotMatch(screen('A2') + screen('B'), /GUID '/, 'no raw GUID error');

    type('B', '/quit');
    assert.equal(await terminals.exitOf('B'), 0);
    type('A2', '/quit');
    assert.equal(await terminals.exitOf('A2'), 0);
  });
