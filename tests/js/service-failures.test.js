'use strict';
// How `parvel send` ends when the transfer goes wrong at the other end: the
// receiver cancels, the receiving service is killed, the link corrupts a
// byte. alice's command runs with an engine of its own in one network
// namespace, bob's service in the other; real processes throughout. Needs root.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const flippingRelay = require('./flipping-relay.js');
const { launcher } = require('./support.js');
const { rawClient, waitFor } = require('./service-support.js');

const skip = netns.unavailableReason() || false;
const EXIT = { ok: 0, cancelled: 5, failed: 6 };
const MiB = 1024 * 1024;
const PORT = 32406;

function inside(pair, index, command) {
  execFileSync('ip', ['netns', 'exec', pair.names[index], ...command], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 });
}

// Two namespaces, bob's service in the second, folders for both.
class Stage {
  constructor() {
    this.pair = netns.create(2);
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-send-fails-'));
    this.env = { XDG_RUNTIME_DIR: path.join(this.folder, 'runtime'), DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '', WAYLAND_DISPLAY: '' };
    fs.mkdirSync(this.env.XDG_RUNTIME_DIR, { mode: 0o700 });
    fs.mkdirSync(path.join(this.folder, 'a'));
  }

  data(who) {
    return path.join(this.folder, who, 'data');
  }

  downloads() {
    return path.join(this.folder, 'b', 'downloads');
  }

  async startService() {
    const child = this.pair.start(1, [launcher, 'service', '--data', this.data('b'), '--downloads', this.downloads(), '--name', 'bob'],
      { env: this.env });
    child.output = '';
    child.stdout.on('data', (chunk) => { child.output += chunk; });
    child.stderr.on('data', (chunk) => { child.output += chunk; });
    this.service = child;
    await waitFor(() => /control socket/.test(child.output), 'the service to start');
    const runtime = path.join(this.env.XDG_RUNTIME_DIR, 'parvel');
    this.socket = path.join(runtime, fs.readdirSync(runtime).find((name) => name.endsWith('.sock')));
  }

  // A face of bob's service (a client of its socket that subscribed as one).
  async face() {
    const face = await rawClient(this.socket);
    face.send({ id: 'face', command: 'subscribe', args: { face: true } });
    await face.next((line) => line.id === 'face');
    return face;
  }

  alice(args, timeoutMs = 90000) {
    return this.pair.spawn(0, [launcher, ...args, '--data', this.data('a'), '--name', 'alice'], { env: this.env, timeoutMs });
  }

  // bob's `parvel receive --once` through his service, once it waits for offers (one that came before would not be
  // taken): its process, and its end (code and what it wrote) within timeoutMs.
  async receiving(args = [], timeoutMs = 90000) {
    const child = this.pair.start(1, [launcher, 'receive', '--once', '--json', ...args, '--data', this.data('b')], { env: this.env });
    const seen = { stdout: '', stderr: '' };
    child.stdout.on('data', (chunk) => { seen.stdout += chunk; });
    child.stderr.on('data', (chunk) => { seen.stderr += chunk; });
    const done = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`bob's receive did not end within ${timeoutMs} ms\n${seen.stdout}\n${seen.stderr}`));
      }, timeoutMs);
      child.on('close', (code) => {
        clearTimeout(timer);
        const lines = seen.stdout.trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
        resolve({ code, stderr: seen.stderr, end: lines.at(-1) });
      });
    });
    done.catch(() => {});
    await waitFor(() => seen.stdout.includes('"event":"waiting"') || child.exitCode !== null, 'bob\'s receive to wait');
    return { child, done };
  }

  file(name, size) {
    const file = path.join(this.folder, 'a', name);
    fs.writeFileSync(file, crypto.randomBytes(size));
    return file;
  }

  remove() {
    this.pair?.remove();
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

const isIncoming = (what) => (line) => line.type === 'change' && line.change.type === 'offer' && line.change.what === what &&
  line.change.offer.direction === 'in';

test.describe('parvel send when the receiver ends the transfer', { skip }, () => {
  let stage;
  test.before(async () => {
    stage = new Stage();
    // Slow enough (about 5 MB/s from alice to bob) that a transfer of some MiB is surely in its middle.
    inside(stage.pair, 0, ['tc', 'qdisc', 'replace', 'dev', 'veth0', 'root', 'tbf', 'rate', '40mbit', 'burst', '64kb', 'latency', '200ms']);
    await stage.startService();
  });
  test.after(() => stage?.remove());

  // Each way bob can cancel an offer he is receiving, given its number and the command line that receives it.
  const cancels = [
    ['a command of his face', async (face, offerId) => {
      face.send({ id: 'cancel', command: 'execute', args: { line: `/cancel ${offerId}` } });
      assert.equal((await face.next((line) => line.id === 'cancel')).ok, true);
    }],
    ['Ctrl-C of his receive command (its cancel through the socket)', async (face, offerId, receiving) => {
      receiving.child.kill('SIGINT');
      const received = await receiving.done;
      assert.equal(received.code, EXIT.cancelled, received.stderr);
      assert.equal(received.stderr, 'parvel receive: interrupted\n');
    }],
  ];
  for (const [way, cancel] of cancels) {
    test(`bob cancels in the middle through ${way}: alice ends with 5 and says so`, async () => {
      const face = await stage.face();
      const receiving = await stage.receiving();
      const sending = stage.alice(['send', stage.file('cancelled.bin', 24 * MiB), '--to', 'bob']);
      const progress = await face.next((line) => isIncoming('progress')(line) && line.change.offer.current > 2 * MiB, 60000);
      await cancel(face, progress.change.offer.id, receiving);

      const sent = await sending;
      assert.equal(sent.code, EXIT.cancelled, sent.stderr);
      assert.equal(sent.stderr, 'parvel send: cancelled by bob\n');
      face.socket.destroy();
      receiving.child.kill('SIGINT');
      await receiving.done;
    });
  }

  // bob's service goes away in the middle of a transfer to it: killed outright (the stream breaks off), or stopped
  // as a person stops it (it says goodbye first, and the transfer is interrupted).
  const goings = [
    ['SIGKILL', /^parvel send: failed: .+\n$/],
    ['SIGTERM', /^parvel send: (interrupted: bob went offline|failed: .+)\n$/],
  ];
  for (const [signal, message] of goings) {
    test(`bob's service ends by ${signal} in the middle: alice ends with 6 (bounded by the command's deadline) and says why`, async () => {
      const receiving = await stage.receiving();
      const face = await stage.face();
      const sending = stage.alice(['send', stage.file('gone.bin', 24 * MiB), '--to', 'bob']);
      await face.next((line) => isIncoming('progress')(line) && line.change.offer.current > 2 * MiB, 60000);
      const stopped = new Promise((resolve) => stage.service.once('close', resolve));
      stage.service.kill(signal);

      const sent = await sending;
      assert.equal(sent.code, EXIT.failed, sent.stderr);
      assert.match(sent.stderr, message);
      // bob's receive, whose service went away, ends as well.
      const received = await receiving.done;
      assert.notEqual(received.code, EXIT.ok, received.stderr);
      assert.match(received.stderr, /^parvel receive: .+\n$/);
      await stopped;
      await stage.startService();
    });
  }
});

test.describe('parvel send through a link that corrupts a byte', { skip }, () => {
  let stage;
  let relay;
  test.before(async () => {
    stage = new Stage();
    // The relay must see the bytes: alice's namespace refuses the encrypted port both ways, so the two speak plaintext.
    for (const chain of ['INPUT', 'OUTPUT']) {
      inside(stage.pair, 0, ['iptables', '-A', chain, '-p', 'tcp', '--dport', '32407', '-j', 'REJECT', '--reject-with', 'tcp-reset']);
    }
    await stage.startService();
    // Inside the first chunk's body, well after anything that precedes it on the data connection.
    relay = await flippingRelay.start(stage.pair, 0, stage.pair.addresses[1], PORT, MiB + 100);
  });
  test.after(() => {
    relay?.stop();
    stage?.remove();
  });

  test('bob\'s receive ends with 6 and keeps the copy aside; alice, whose bytes were all acknowledged, ends with 0', async () => {
    const into = path.join(stage.folder, 'b', 'into');
    const receiving = await stage.receiving(['--to', into]);
    const source = stage.file('flipped.bin', 3 * MiB);
    const sent = await stage.alice(['send', source, '--to', 'bob', '--json']);
    await relay.flipped(1000);
    const received = await receiving.done;

    assert.equal(received.code, EXIT.failed, received.stderr);
    assert.equal(received.stderr, 'parvel receive: checksum mismatch: kept as flipped.bin.checksum-mismatch\n');
    assert.deepEqual([received.end.event, received.end.status, received.end.result.files[0].verification], ['end', 'failed', 'mismatch']);
    const kept = fs.readFileSync(path.join(stage.downloads(), 'flipped.bin.checksum-mismatch'));
    const original = fs.readFileSync(source);
    assert.equal(kept.length, original.length);
    assert.equal(kept.filter((byte, index) => byte !== original[index]).length, 1, 'the copy differs in the one byte');
    assert.equal(fs.existsSync(path.join(into, 'flipped.bin')), false, 'nothing is saved under the file\'s name');

    assert.equal(sent.code, EXIT.ok, sent.stderr);
    const end = JSON.parse(sent.stdout.trim().split('\n').at(-1));
    assert.deepEqual([end.event, end.status, end.result.state], ['end', 'ok', 'done']);
  });
});

test.describe('parvel send of a file that changed after it was offered', { skip }, () => {
  let stage;
  test.before(async () => {
    stage = new Stage();
    await stage.startService();
  });
  test.after(() => stage?.remove());

  test('bob\'s copy does not match the checksum: alice, told so over their encrypted link, ends with 6 and one line', async () => {
    const face = await stage.face();
    const source = stage.file('changed.bin', 3 * MiB);
    const sending = stage.alice(['send', source, '--to', 'bob', '--json']);
    const offered = await face.next(isIncoming('offered'), 60000);
    // One byte now differs from the bytes the announcement's checksum was made of.
    const bytes = fs.readFileSync(source);
    bytes[MiB] ^= 0x10;
    fs.writeFileSync(source, bytes);
    face.send({ id: 'accept', command: 'execute', args: { line: `/accept ${offered.change.offer.id}` } });
    assert.equal((await face.next((line) => line.id === 'accept')).ok, true);

    const sent = await sending;
    assert.equal(sent.code, EXIT.failed, sent.stderr);
    assert.equal(sent.stderr, 'parvel send: checksum mismatch: bob\'s copy is not the file that was sent\n');
    const end = JSON.parse(sent.stdout.trim().split('\n').at(-1));
    assert.deepEqual([end.event, end.status, end.result.state], ['end', 'failed', 'failed']);
    // bob's end found the same.
    const failed = await face.next(isIncoming('failed'), 30000);
    assert.equal(failed.change.offer.files[0].verification, 'mismatch');
    face.socket.destroy();
  });
});
