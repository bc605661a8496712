'use strict';
// A device that gets another address in the middle of a conversation, with
// real engines in two network namespaces: it stays one peer with one
// conversation and its verification, and a text written while it was away
// arrives once, at its new address.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { addonFile } = require('./support.js');

const skip = netns.unavailableReason() || false;
const SCRIPT = path.join(__dirname, 'fixtures', 'app-peer.js');

// Follows a child's JSON lines; waitFor answers the first record that
// matches, within a bounded time.
function follow(child) {
  const records = [];
  const waiters = new Set();
  let rest = '';
  child.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines.filter(Boolean)) {
      records.push(JSON.parse(line));
      for (const waiter of [...waiters]) {
        waiter();
      }
    }
  });
  return {
    records,
    waitFor(matches, what, timeoutMs = 30000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = records.find(matches);
          if (found) {
            waiters.delete(check);
            clearTimeout(timer);
            resolve(found);
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no ${what} within ${timeoutMs} ms: ${JSON.stringify(records)}`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
  };
}

// Two application cores in the namespaces of `network`, alice and bob.
function startPeers(t, network) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-moves-'));
  t.after(() => {
    network.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return ['alice', 'bob'].map((name, index) => {
    const data = path.join(folder, name);
    const control = path.join(folder, `${name}-control`);
    fs.mkdirSync(control, { recursive: true });
    const child = network.start(index, [SCRIPT, addonFile, data, control]);
    let sequence = 0;
    return { ...follow(child), command: (line) => fs.writeFileSync(path.join(control, String(++sequence).padStart(4, '0')), line) };
  });
}

const received = (peer) => peer.records.filter((record) => record.entry?.direction === 'in' && record.entry.status === 'DELIVERED')
  .map((record) => record.entry.text);

test('an address change mid-conversation: one peer, one conversation, still verified, the text queued meanwhile arrives once',
  { skip, timeout: 120000 }, async (t) => {
    const network = netns.create(2);
    const [alice, bob] = startPeers(t, network);
    const [, bobAddress] = network.addresses;

    const heard = await alice.waitFor((record) => record.peer?.online && record.peer.fingerprint, 'encrypted peer');
    assert.equal(heard.peer.ip, bobAddress);
    alice.command('verify');
    assert.equal((await alice.waitFor((record) => 'verified' in record, 'verification')).verified, true);
    alice.command('send before');
    await alice.waitFor((record) => record.entry?.text === 'before' && record.entry.status === 'DELIVERED', 'first text delivered');

    // bob's machine gets another address; alice writes while it is away.
    const moved = bobAddress.replace(/\.\d+$/, '.77');
    execFileSync('ip', ['-n', network.names[1], 'addr', 'del', `${bobAddress}/24`, 'dev', 'veth0']);
    execFileSync('ip', ['-n', network.names[1], 'addr', 'add', `${moved}/24`, 'broadcast', '+', 'dev', 'veth0']);
    execFileSync('ip', ['-n', network.names[1], 'route', 'replace', 'default', 'dev', 'veth0']);
    alice.command('send while away');

    await alice.waitFor((record) => record.peer?.ip === moved && record.peer.online, 'bob at the new address', 60000);
    await alice.waitFor((record) => record.entry?.text === 'while away' && record.entry.status === 'DELIVERED', 'queued text delivered',
      60000);
    await bob.waitFor((record) => record.entry?.text === 'while away', 'queued text received');
    alice.command('state');
    const state = await alice.waitFor((record) => record.state, 'security state');
    assert.deepEqual(state.state, { ip: moved, verified: true }, 'verified stays verified');
    alice.command('quit');
    bob.command('quit');

    assert.ok(alice.records.some((record) => record.entry?.text === 'while away' && record.entry.status === 'QUEUED'),
      'the text waited in the queue');
    assert.deepEqual(received(bob), ['before', 'while away'], 'each text arrives once');
    const aliceSaw = alice.records.filter((record) => record.peer);
    assert.equal(new Set(aliceSaw.map((record) => record.peer.key)).size, 1, 'one device');
    assert.ok(aliceSaw.every((record) => record.peer.count === 1), 'listed once');
    assert.equal(aliceSaw[0].peer.key, heard.peer.fingerprint);
  });

test('a device on two subnets is listed once; when one link is cut its texts go over the other, each once',
  { skip, timeout: 120000 }, async (t) => {
    const network = netns.create(2);
    // A second link between the two machines, on a subnet of its own.
    const second = ['10.233.0.1', '10.233.0.2'];
    execFileSync('ip', ['link', 'add', 'veth1', 'netns', network.names[0], 'type', 'veth',
      'peer', 'name', 'veth1', 'netns', network.names[1]]);
    for (const index of [0, 1]) {
      execFileSync('ip', ['-n', network.names[index], 'addr', 'add', `${second[index]}/24`, 'broadcast', '+', 'dev', 'veth1']);
      execFileSync('ip', ['-n', network.names[index], 'link', 'set', 'veth1', 'up']);
    }
    const [alice, bob] = startPeers(t, network);
    const [, bobFirst] = network.addresses;

    await alice.waitFor((record) => record.peer?.online && record.peer.fingerprint, 'encrypted peer');
    await alice.waitFor((record) => record.peer?.addresses?.length === 2, 'both addresses of bob', 60000);
    alice.command('send over either');
    await alice.waitFor((record) => record.entry?.text === 'over either' && record.entry.status === 'DELIVERED', 'first text delivered');

    // The link alice speaks to bob over now goes down.
    alice.command('state');
    const { state } = await alice.waitFor((record) => record.state, 'current address');
    const cut = state.ip === bobFirst ? 'veth0' : 'veth1';
    execFileSync('ip', ['-n', network.names[1], 'link', 'set', cut, 'down']);
    alice.command('send after the cut');
    const delivered = (record) => record.entry?.text === 'after the cut' && record.entry.status === 'DELIVERED';
    await alice.waitFor(delivered, 'text over the other link', 60000);
    await bob.waitFor((record) => record.entry?.text === 'after the cut', 'text received');
    alice.command('quit');
    bob.command('quit');

    assert.deepEqual(received(bob), ['over either', 'after the cut'], 'each text arrives once');
    const aliceSaw = alice.records.filter((record) => record.peer);
    assert.equal(new Set(aliceSaw.map((record) => record.peer.key)).size, 1, 'one device');
    assert.ok(aliceSaw.every((record) => record.peer.count === 1), 'listed once');
  });
