'use strict';
// Devices known by their key: a history kept by address is carried over to
// the devices the trust store knows there, conversations follow a device to
// its current address, and two devices that go by one name are told apart.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { makeCore, securingParvel, realStorage } = require('./app-fakes.js');
const { History } = require('../../app/src/core/history.js');
const { peerView } = require('../../app/src/core/viewmodel.js');

// Written by the version that kept conversations by address: alice at two
// addresses (one text in both), bob encrypting, carol in plaintext; with the
// trust store of that version beside it.
const FIXTURE = path.join(__dirname, 'fixtures', 'history-by-address');
const ALICE = 'a1'.repeat(32);
const BOB = 'b2'.repeat(32);

// The engine's answers for what its trust store file holds.
function trustStoreParvel() {
  const parvel = securingParvel();
  for (const line of fs.readFileSync(path.join(FIXTURE, 'known-peers'), 'utf8').trim().split('\n')) {
    const [address, fingerprint, state] = line.split(' ');
    parvel.states.set(address, { mIp: address, mEncrypted: true, mVerified: state === 'verified', mFingerprint: fingerprint, mCode: '' });
  }
  return parvel;
}

function copyFixture(folder) {
  fs.mkdirSync(path.join(folder, 'data'), { recursive: true });
  fs.copyFileSync(path.join(FIXTURE, 'history'), path.join(folder, 'data', 'history'));
}

test('a history kept by address moves to the devices known there: nothing lost, one entry per GUID, in time order', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-devices-'));
  copyFixture(folder);
  const app = makeCore(t, { folder, parvel: trustStoreParvel() });
  const { core } = app;
  const guids = (key) => core.conversation(key).map((entry) => entry.guid);

  assert.deepEqual(new Set(core.history.conversations()), new Set([ALICE, BOB, '10.1.0.7']));
  assert.deepEqual(guids(ALICE), ['a1', 'a2', 'a3', 'a4', 'a5'], 'both addresses merged by time, the text sent over both links once');
  assert.deepEqual(guids(BOB), ['b1', 'b2']);
  assert.equal(core.conversation(BOB)[1].status, 'QUEUED', 'the queue keeps its place');
  assert.deepEqual(guids('10.1.0.7'), ['c1'], 'a peer without a key stays known by its address');
  assert.equal(core.unreadCount(ALICE), 1);
  assert.deepEqual(core.history.peers(), [ALICE, BOB, '10.1.0.7'], 'numbers in the order the devices were first numbered');
  assert.equal(core.history.downloads()[0].ip, ALICE);
  assert.deepEqual(core.transfers.offers.all().map((offer) => offer.ip), [ALICE], 'the cut-short download is resumable from the device');

  // Every verified mark is where it was, for the device at each address.
  for (const [address, verified] of [['10.1.0.2', true], ['10.1.0.9', true], ['10.1.0.5', false]]) {
    assert.equal(core.security(address).mVerified, verified, address);
  }

  // The next run reads the migrated history as it is.
  core.stop();
  const again = new History({ storage: realStorage(), folder: path.join(folder, 'data'), fs });
  assert.deepEqual(again.conversations().sort(), [ALICE, BOB, '10.1.0.7'].sort());
  assert.deepEqual(again.conversation(ALICE).map((entry) => entry.guid), ['a1', 'a2', 'a3', 'a4', 'a5']);
});

test('a device is one entry wherever it is: its conversation follows it to a new address, and texts go to where it is now', (t) => {
  const app = makeCore(t, { parvel: trustStoreParvel() });
  const { core, parvel } = app;
  parvel.emit('OnPeerAdd', { peer: { mIp: '10.1.0.2', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: ALICE,
    mAddresses: ['10.1.0.2'] } });
  app.type('/chat alice');
  app.type('first');
  parvel.emit('OnPeerUpdate', { peer: { mIp: '10.1.0.20', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: ALICE,
    mAddresses: ['10.1.0.20', '10.1.0.2'] } });
  app.type('second');
  assert.equal(core.peers.all().length, 1);
  assert.equal(core.peers.all()[0].ip, '10.1.0.20');
  assert.deepEqual(app.calls('SendText').map(([address]) => address), ['10.1.0.2', '10.1.0.20']);
  assert.deepEqual(core.conversation('10.1.0.20').map((entry) => entry.text), ['first', 'second']);

  // A new key at the old address is another device: listed apart, without the history.
  parvel.emit('OnPeerAdd', { peer: { mIp: '10.1.0.2', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: 'c'.repeat(64),
    mAddresses: ['10.1.0.2'] } });
  assert.equal(core.peers.all().length, 2);
  assert.deepEqual(core.conversation('c'.repeat(64)), []);
  // alice is no longer at the address she was last heard at: her texts wait.
  parvel.emit('OnPeerUpdate', { peer: { mIp: '10.1.0.20', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: ALICE,
    mAddresses: ['10.1.0.20'] } });
  parvel.emit('OnPeerUpdate', { peer: { mIp: '10.1.0.20', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: 'd'.repeat(64),
    mAddresses: ['10.1.0.20'] } });
  app.type('/chat 1');
  assert.equal(core.sendText('for alice only').status, 'QUEUED');
  assert.equal(app.calls('SendText').length, 2, 'nothing went to the device now at her address');
  assert.equal(core.conversation(ALICE).length, 3);
});

test('two devices with one name are told apart: the new one is shown not verified, with its code', (t) => {
  const parvel = securingParvel();
  const app = makeCore(t, { parvel });
  const { core } = app;
  const forged = 'c'.repeat(64);
  parvel.states.set('10.1.0.2', { mIp: '10.1.0.2', mEncrypted: true, mVerified: true, mFingerprint: ALICE, mCode: '1' });
  parvel.states.set('10.1.0.3', { mIp: '10.1.0.3', mEncrypted: true, mVerified: false, mFingerprint: forged, mCode: '2' });
  const record = (ip, key) => ({ mIp: ip, mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: key, mAddresses: [ip] });
  parvel.emit('OnPeerAdd', { peer: record('10.1.0.2', ALICE) });
  assert.equal(peerView(core, core.peers.get(ALICE)).note, null, 'a name of its own needs no note');
  parvel.emit('OnPeerAdd', { peer: record('10.1.0.3', forged) });
  assert.equal(peerView(core, core.peers.get(forged)).note, 'new device, not verified, code 24680 13579 97531 86420 11223 44556');
  assert.equal(peerView(core, core.peers.get(ALICE)).note, 'verified');
});

test('a text that fails at one address of a device goes to its other address, under the same GUID', (t) => {
  const parvel = securingParvel();
  parvel.ResendText = (ip, text) => parvel.calls.push(['ResendText', ip, text.mGuid]);
  const app = makeCore(t, { parvel });
  const { core } = app;
  parvel.emit('OnPeerAdd', { peer: { mIp: '10.1.0.2', mName: 'alice', mOnline: true, mOs: 'I', mFingerprint: ALICE,
    mAddresses: ['10.1.0.2', '10.2.0.2'] } });
  app.type('/chat alice');
  const entry = core.sendText('over either link');
  parvel.emit('OnChangeMessageStatus', { peer: { mIp: '10.1.0.2', mName: '', mOnline: false, mOs: 'UNKNOWN' },
    status: { mGuid: entry.guid, mType: 'FAILED' } });
  assert.deepEqual(app.calls('ResendText'), [['10.2.0.2', entry.guid]]);
  assert.equal(core.peers.get(ALICE).ip, '10.2.0.2');
  parvel.emit('OnPeerUpdate', { peer: { mIp: '10.1.0.2', mName: 'alice', mOnline: false, mOs: 'I', mFingerprint: ALICE,
    mAddresses: ['10.1.0.2', '10.2.0.2'] } });
  assert.equal(core.peers.get(ALICE).online, true, 'one address lost is not the device gone');
});
