'use strict';
// The full-screen face as a person uses it: two machines (network
// namespaces joined by a veth pair), the real launcher in a tmux terminal on
// each, keys typed in and the screens read back. Needs root and tmux.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const { createTerminals, tmuxMissing, sleep } = require('./terminals.js');

const skip = netns.unavailableReason() || tmuxMissing() || false;

const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

function linesMatching(shown, pattern) {
  return shown.split('\n').filter((line) => pattern.test(line));
}

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

test('full screen: a chat whose state mark changes in place, a folder accepted as one offer, a progress bar redrawn in place',
  { skip, timeout: 240000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-screen-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const terminals = createTerminals(`parvel-screen-${process.pid}`);
    t.after(() => terminals.close());
    const { screen, type, keys } = terminals;
    const now = (session) => screen(session, { history: false });
    const waitFor = (session, pattern, timeoutMs = 30000) => terminals.waitFor(session, pattern, { timeoutMs, history: false });
    const open = (session, index, name) => terminals.open(session, pair.names[index], [
      '--data', path.join(folder, name, 'data'), '--downloads', path.join(folder, name, 'downloads'), '--name', name, '--no-bell',
    ], { columns: 120, rows: 36 });

    open('A', 0, 'alice');
    open('B', 1, 'bob');
    // A machine that hears the other before the other listens on TCP tests it
    // again when the other asks for its description; the bound is for a busy machine.
    await waitFor('A', /● 1 bob/, 75000);
    await waitFor('B', /● 1 alice/, 75000);

    // Text typed with no chat open stays in the input line.
    type('B', 'typed too early');
    await waitFor('B', /! no chat open: \/chat N picks a peer/);
    assert.match(now('B'), /^> typed too early\s*$/m);
    keys('B', 'C-u');

    // One line per text; its mark changes where it is.
    type('A', '/chat bob');
    await waitFor('A', /bob \(10\.232\.0\.2\) · online/);
    type('A', 'hello bob');
    await waitFor('A', /me: hello bob {2}✓✓ delivered/);
    assert.equal(linesMatching(now('A'), /hello bob/).length, 1, now('A'));
    // Unread on the other side until bob looks.
    await waitFor('B', /● 1 alice\s+1│/);
    type('B', '/chat 1');
    await waitFor('A', /me: hello bob {2}✓✓ read/);
    assert.equal(linesMatching(now('A'), /hello bob/).length, 1, now('A'));
    await waitFor('B', /alice: hello bob/);
    assert.doesNotMatch(now('B'), /● 1 alice\s+1│/, 'read, so no longer unread');

    // A smaller terminal: everything is laid out again to its size.
    terminals.tmux('resize-window', '-t', 'A', '-x', '60', '-y', '16');
    await waitFor('A', /\nEnter sends · \/send-file PATH · Tab[^\n]*\s*$/);
    const small = now('A').replace(/\n+$/, '').split('\n');
    assert.equal(small.length, 16, now('A'));
    assert.match(small[0], /^ parvel · alice · online/);
    assert.match(now('A'), /me: hello bob/);
    terminals.tmux('resize-window', '-t', 'A', '-x', '120', '-y', '36');

    // A folder of three files: one offer, accepted at once, identical on arrival.
    const photos = path.join(folder, 'outbox', 'photos');
    fs.mkdirSync(path.join(photos, 'sub'), { recursive: true });
    const sent = { 'one.jpg': crypto.randomBytes(70000), 'two.jpg': crypto.randomBytes(3), 'sub/three.txt': Buffer.from('three\n') };
    for (const [name, bytes] of Object.entries(sent)) {
      fs.writeFileSync(path.join(photos, name), bytes);
    }
    type('A', `/send-file ${photos}`);
    await waitFor('B', / 1 ↓ photos\/ \(3 files\) from alice .*offered: \/accept 1 or \/decline 1/);
    assert.match(now('B'), /\n\/accept 1 · \/decline 1 · Enter sends/);
    type('B', '/accept 1');
    await waitFor('B', / 1 ↓ photos\/ \(3 files\) from alice .*done in/);
    await waitFor('A', / 1 ↑ photos\/ \(3 files\) to bob .*done\b/);
    for (const [name, bytes] of Object.entries(sent)) {
      assert.ok(bytes.equals(fs.readFileSync(path.join(folder, 'bob', 'downloads', 'photos', name))), name);
    }

    // A slow transfer: its bar is one row, redrawn with new figures.
    execFileSync('ip', ['netns', 'exec', pair.names[0], 'tc', 'qdisc', 'add', 'dev', 'veth0', 'root', 'tbf', 'rate', '4mbit',
      'burst', '32kbit', 'latency', '400ms'], { env: plainEnvironment });
    const slow = path.join(folder, 'outbox', 'slow.bin');
    fs.writeFileSync(slow, crypto.randomBytes(6 * 1024 * 1024));
    type('A', `/send-file ${slow}`);
    await waitFor('B', / 2 ↓ slow\.bin from alice .*offered/);
    type('B', '/accept 2');
    const percentages = [];
    const deadline = Date.now() + 60000;
    while (percentages.length < 2 && Date.now() < deadline) {
      const rows = linesMatching(now('B'), /↓ slow\.bin/);
      assert.equal(rows.length, 1, now('B'));
      const figure = / (\d+)% /.exec(rows[0]);
      if (figure && Number(figure[1]) > 0 && Number(figure[1]) < 100 && !percentages.includes(Number(figure[1]))) {
        percentages.push(Number(figure[1]));
        assert.match(rows[0], /█+░* +\d+% [\d.]+ [KM]iB\/6\.0 MiB [\d.]+ [KM]iB\/s \d+:\d\d left/);
      }
      await sleep(200);
    }
    assert.equal(percentages.length, 2, `the bar moved: ${percentages}`);
    assert.ok(percentages[1] > percentages[0]);

    // Ctrl-C while it runs asks once instead of leaving.
    keys('B', 'C-c');
    await waitFor('B', /A transfer is running: press Ctrl-C again to stop it and leave\./);
    await waitFor('B', / 2 ↓ slow\.bin from alice .*done in/, 60000);
    assert.equal(digest(path.join(folder, 'bob', 'downloads', 'slow.bin')), digest(slow));

    type('A', '/quit');
    assert.equal(await terminals.exitOf('A'), 0);
    assert.match(screen('A'), /parvel stopped\./);
    keys('B', 'C-c');
    assert.equal(await terminals.exitOf('B'), 0);
    assert.doesNotMatch(screen('B'), /at .*\.js:\d+/, 'no stack trace');
  });
