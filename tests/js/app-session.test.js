'use strict';
// The line mode as a person uses it: two machines (network namespaces
// joined by a veth pair), the real launcher in each inside a tmux terminal,
// keys typed in and the screens read back. Needs root and tmux.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { createTerminals, tmuxMissing } = require('./terminals.js');

const skip = netns.unavailableReason() || tmuxMissing() || false;

// The name of the first machine tries to set the window title and clear the
// screen of whoever shows it.
const EVIL_NAME = '\u001b]0;pwned\u0007\u001b[2J\u001b[Halice';
const SHOWN_NAME = '\u241b]0;pwned\u2407\u241b[2J\u241b[Halice';

test('two people chat, see delivery and read states, and pass a file; the history outlives a restart',
  { skip, timeout: 240000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-app-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const terminals = createTerminals(`parvel-app-${process.pid}`);
    t.after(() => terminals.close());
    const { tmux, screen, type } = terminals;
    const waitForScreen = (session, pattern, timeoutMs) => terminals.waitFor(session, pattern, { timeoutMs });
    const [addressA, addressB] = pair.addresses;
    const contents = crypto.randomBytes(300 * 1024 + 7);
    const offered = path.join(folder, 'outbox', 'small.bin');
    fs.mkdirSync(path.dirname(offered));
    fs.writeFileSync(offered, contents);
    for (const who of ['a', 'b']) {
      fs.mkdirSync(path.join(folder, who, 'downloads'), { recursive: true });
    }
    // A file of that name is already there: the download must not replace it.
    fs.writeFileSync(path.join(folder, 'b', 'downloads', 'small.bin'), 'keep me');

    const exitOf = (session) => terminals.exitOf(session);
    // The line mode, as scripts and screen readers use it.
    function open(session, index, who, name) {
      terminals.open(session, pair.names[index], ['--data', path.join(folder, who, 'data'),
        '--downloads', path.join(folder, who, 'downloads'), '--name', name, '--plain']);
    }

    open('A', 0, 'a', EVIL_NAME);
    open('B', 1, 'b', 'bob');
    // A machine that hears the other before the other listens on TCP tests it
    // again only at the engine's candidate check, once a minute.
    await waitForScreen('A', new RegExp(`\\+ peer 1: bob at ${addressB}, online`), 75000);
    await waitForScreen('B', new RegExp(`\\+ peer 1: .*alice at ${addressA}, online`), 75000);

    // A text, its delivery, and its reading once bob opens the chat.
    type('A', '/chat 1');
    await waitForScreen('A', /--- chat with bob/);
    type('A', 'hello from alice');
    await waitForScreen('B', /\d\d:\d\d .*alice: hello from alice {2}\(peer 1: \/chat 1\)/);
    await waitForScreen('A', /~ delivered: "hello from alice" to bob/);
    assert.doesNotMatch(screen('A'), /~ read:/, 'nothing is read before bob looks');
    type('B', '/chat 1');
    await waitForScreen('A', /~ read: "hello from alice" to bob/);
    type('B', 'hi alice');
    await waitForScreen('A', /\d\d:\d\d bob: hi alice\n/);

    // The hostile name is shown as visible characters: no title, no clearing.
    const shownB = screen('B');
    assert.ok(shownB.includes(`${SHOWN_NAME}: hello from alice`), shownB);
    assert.match(shownB, /This machine: bob, online/, 'the screen was not cleared');
    assert.notEqual(tmux('display-message', '-p', '-t', 'B', '#{pane_title}').trim(), 'pwned');

    // A file: offered, accepted under a free name, progress on both ends.
    type('A', `/send-file ${offered}`);
    await waitForScreen('A', /> file 1 offered to bob \([\d.]+\): small\.bin \(300 KiB\)/);
    await waitForScreen('B', /\? file 1 offered by .*alice \([\d.]+\): small\.bin \(300 KiB\): \/accept 1 or \/decline 1/);
    type('B', '/accept 1');
    const saved = path.join(folder, 'b', 'downloads', 'small (1).bin');
    await waitForScreen('B', new RegExp(`= file 1 received from .*alice: small\\.bin \\[#{20}\\] 100% 300 KiB/300 KiB`));
    await waitForScreen('B', /= file 1 saved to .*small \(1\)\.bin/);
    await waitForScreen('A', /= file 1 sent to bob: small\.bin \[#{20}\] 100% 300 KiB\/300 KiB/);
    assert.ok(contents.equals(fs.readFileSync(saved)), 'the file arrived whole');
    assert.equal(fs.readFileSync(path.join(folder, 'b', 'downloads', 'small.bin'), 'utf8'), 'keep me');

    // Leaving stops the engine and ends the program cleanly.
    type('B', '/quit');
    assert.equal(await exitOf('B'), 0);
    assert.match(screen('B'), /parvel stopped\./);
    assert.doesNotMatch(screen('B'), /at .*\.js:\d+/, 'no stack trace');

    // The conversation is still there after a restart.
    open('B2', 1, 'b', 'bob');
    await waitForScreen('B2', />/);
    type('B2', `/chat ${addressA}`);
    await waitForScreen('B2', /alice: hello from alice\n.*\d\d:\d\d me: hi alice {2}\[(delivered|read)\]/);
    tmux('send-keys', '-t', 'B2', 'C-c');
    assert.equal(await exitOf('B2'), 0);
    type('A', '/quit');
    assert.equal(await exitOf('A'), 0);
  });
