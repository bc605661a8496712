'use strict';
// The application as a person uses it: two machines (network namespaces
// joined by a veth pair), the real launcher in each inside a tmux terminal,
// keys typed in and the screens read back. Needs root and tmux.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');

function tmuxMissing() {
  try {
    execFileSync('tmux', ['-V'], { stdio: 'ignore' });
    return '';
  } catch {
    return 'tmux is not installed';
  }
}

const skip = netns.unavailableReason() || tmuxMissing() || false;
const socket = `parvel-app-${process.pid}`;

function quote(value) {
  return `'${String(value).replaceAll("'", "'\\''")}'`;
}

// The name of the first machine tries to set the window title and clear the
// screen of whoever shows it.
const EVIL_NAME = '\u001b]0;pwned\u0007\u001b[2J\u001b[Halice';
const SHOWN_NAME = '\u241b]0;pwned\u2407\u241b[2J\u241b[Halice';

// tmux and ip run without the sanitizer runtime that the asan flavour
// preloads into node; only the application's node gets it back.
const { LD_PRELOAD: preload, ...plainEnvironment } = process.env;
const forApplication = Object.entries({ PARVEL_ADDON: addonFile, LD_PRELOAD: preload })
  .filter(([, value]) => value).map(([name, value]) => `${name}=${quote(value)}`).join(' ');

function tmux(...args) {
  return execFileSync('tmux', ['-L', socket, ...args], { env: plainEnvironment, stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 })
    .toString();
}

function screen(session) {
  return tmux('capture-pane', '-p', '-J', '-S', '-', '-t', session);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls the screen until it matches, for at most timeoutMs.
async function waitForScreen(session, pattern, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const shown = screen(session);
    if (pattern.test(shown)) {
      return shown;
    }
    if (Date.now() > deadline) {
      const others = tmux('list-sessions', '-F', '#{session_name}').split('\n').filter((name) => name && name !== session);
      const rest = others.map((name) => `--- screen of ${name}:\n${screen(name).trimEnd()}`).join('\n');
      throw new Error(`screen of ${session} never showed ${pattern}:\n${shown.trimEnd()}\n${rest}`);
    }
    await sleep(100);
  }
}

// Answers the program's exit code (128 + the signal's number when a signal
// ended it), which the pane's shell writes to aStatusFile. The shell reaps the
// program itself: tmux has been seen to leave an ended pane's process
// unreaped now and then, so its own record of the exit cannot be relied on.
async function waitForExit(session, aStatusFile, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let written = '';
    try {
      written = fs.readFileSync(aStatusFile, 'utf8');
    } catch {
      // Not yet.
    }
    if (written.endsWith('\n')) {
      return Number(written.trim());
    }
    if (Date.now() > deadline) {
      throw new Error(`${session} did not end:\n${screen(session)}`);
    }
    await sleep(100);
  }
}

function type(session, text) {
  tmux('send-keys', '-t', session, '-l', text);
  tmux('send-keys', '-t', session, 'Enter');
}

test('two people chat, see delivery and read states, and pass a file; the history outlives a restart',
  { skip, timeout: 240000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-app-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    t.after(() => {
      try {
        tmux('kill-server');
      } catch {
        // No server left.
      }
    });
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

    const statusFile = (session) => path.join(folder, `${session}.status`);
    const exitOf = (session) => waitForExit(session, statusFile(session));

    function open(session, index, who, name) {
      const script = path.join(folder, `${session}.sh`);
      // The shell outlives a Ctrl-C typed to the program and records how it ended.
      fs.writeFileSync(script, [
        'trap : INT\n',
        `ip netns exec ${pair.names[index]} env ${forApplication}`,
        ` ${quote(process.execPath)} ${quote(launcher)}`,
        ` --data ${quote(path.join(folder, who, 'data'))} --downloads ${quote(path.join(folder, who, 'downloads'))}`,
        ` --name ${quote(name)} --plain\n`,
        `echo $? > ${quote(statusFile(session))}\n`,
      ].join(''));
      tmux('new-session', '-d', '-s', session, '-x', '200', '-y', '60', `sh ${quote(script)}`);
      tmux('set-option', '-t', session, 'remain-on-exit', 'on');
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
