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

// A folder for the peers' data, removed with the namespaces at the end.
function workspace(t, network) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-moves-'));
  t.after(() => {
    network.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return folder;
}

// An application core named `name` (its data folder, and so its key) in namespace `index`; `ended` resolves when
// it has quit.
function startPeer(network, folder, index, name) {
  const data = path.join(folder, name);
  // Each run reads every command file of its folder: a run of its own gets a new one.
  const control = fs.mkdtempSync(path.join(folder, `${name}-control-`));
  const child = network.start(index, [SCRIPT, addonFile, data, control]);
  const ended = new Promise((resolve) => child.on('close', resolve));
  let sequence = 0;
  const command = (line) => fs.writeFileSync(path.join(control, String(++sequence).padStart(4, '0')), line);
  return { ...follow(child), command, ended };
}

// Two application cores in the namespaces of `network`, alice and bob.
function startPeers(t, network) {
  const folder = workspace(t, network);
  return ['alice', 'bob'].map((name, index) => startPeer(network, folder, index, name));
}

// Gives namespace `index` the address `to` in place of `from`, as a DHCP renewal would.
function readdress(network, index, from, to) {
  execFileSync('ip', ['-n', network.names[index], 'addr', 'del', `${from}/24`, 'dev', 'veth0']);
  execFileSync('ip', ['-n', network.names[index], 'addr', 'add', `${to}/24`, 'broadcast', '+', 'dev', 'veth0']);
  execFileSync('ip', ['-n', network.names[index], 'route', 'replace', 'default', 'dev', 'veth0']);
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
    readdress(network, 1, bobAddress, moved);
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

// Another device (another key) takes the address of a known, verified one while it is away: alice lists it as a
// new device beside the known one, and the text written to the known one waits for it instead of going to the
// address. Back at another address, the known device is the same peer, still verified, and gets the text once.
test('another device at a known device\'s address is a new device; what waits for the known one reaches only it, once',
  { skip, timeout: 150000 }, async (t) => {
    const network = netns.create(2);
    const folder = workspace(t, network);
    const alice = startPeer(network, folder, 0, 'alice');
    const bob = startPeer(network, folder, 1, 'bob');
    const [, address] = network.addresses;

    const heard = await alice.waitFor((record) => record.peer?.online && record.peer.fingerprint, 'encrypted peer');
    const bobKey = heard.peer.fingerprint;
    alice.command('verify');
    assert.equal((await alice.waitFor((record) => 'verified' in record, 'verification')).verified, true);
    alice.command('send before');
    await alice.waitFor((record) => record.entry?.text === 'before' && record.entry.status === 'DELIVERED', 'first text delivered');
    bob.command('quit');
    await bob.ended;
    await alice.waitFor((record) => record.peer?.key === bobKey && !record.peer.online, 'bob offline');
    alice.command('send for bob only');
    await alice.waitFor((record) => record.entry?.text === 'for bob only' && record.entry.status === 'QUEUED', 'text queued');

    const other = startPeer(network, folder, 1, 'other');
    const fresh = await alice.waitFor((record) => record.peer?.online && record.peer.fingerprint && record.peer.key !== bobKey,
      'the other device', 60000);
    assert.equal(fresh.peer.ip, address);
    assert.equal(fresh.peer.count, 2, 'listed beside the known device');
    // Long enough for a queued text to go out, had it been let go.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    alice.command('state');
    assert.deepEqual((await alice.waitFor((record) => record.state, 'state of bob')).state, { ip: address, verified: true });
    other.command('quit');
    await other.ended;

    const moved = address.replace(/\.\d+$/, '.77');
    readdress(network, 1, address, moved);
    const back = startPeer(network, folder, 1, 'bob');
    await alice.waitFor((record) => record.peer?.key === bobKey && record.peer.ip === moved && record.peer.online, 'bob at the new address',
      60000);
    await back.waitFor((record) => record.entry?.text === 'for bob only', 'queued text received', 60000);
    await alice.waitFor((record) => record.entry?.text === 'for bob only' && record.entry.status === 'DELIVERED', 'queued text delivered');
    alice.command('state');
    assert.deepEqual((await alice.waitFor((record) => record.state?.ip === moved, 'state of bob')).state, { ip: moved, verified: true },
      'verified stays verified');
    back.command('quit');
    alice.command('quit');

    assert.deepEqual(received(other), [], 'nothing reached the other device');
    assert.deepEqual(received(back), ['for bob only'], 'the queued text arrives once');
    assert.ok(alice.records.filter((record) => record.entry?.direction === 'out').every((record) => record.entry.key === bobKey),
      'every text stays in bob\'s conversation');
    assert.deepEqual(new Set(alice.records.filter((record) => record.peer).map((record) => record.peer.key)), new Set([bobKey, fresh.peer.key]));
  });
