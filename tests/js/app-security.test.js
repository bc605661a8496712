'use strict';
// The application's side of encrypted conversations: a peer's security state, comparing codes, marking a peer
// verified, forgetting a key, and the warning when a peer's identity changed.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Core } = require('../../app/src/core/core.js');
const { noticeLine } = require('../../app/src/terminal/describe.js');
const { noticeView, peerView } = require('../../app/src/core/viewmodel.js');
const { BOB, securingParvel, realStorage } = require('./app-fakes.js');

const BOB_KEY = 'b'.repeat(64);

function makeCore(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-security-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const parvel = securingParvel();
  const core = new Core({
    parvel, storage: realStorage(), timers: { setTimeout: () => ({}), setInterval: () => ({}), clearTimeout() {}, clearInterval() {} },
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null },
  });
  const notices = [];
  core.on((change) => change.type === 'notice' && notices.push(change.notice));
  core.start();
  t.after(() => core.stop());
  parvel.emit('OnPeerAdd', { peer: BOB });
  return { core, parvel, notices, type: (line) => core.execute(line, {}) };
}

test('a peer is shown not encrypted, encrypted, then verified once the codes were compared', (t) => {
  const app = makeCore(t);
  const label = () => peerView(app.core, app.core.peers.get(BOB.mIp)).security;
  assert.equal(label(), 'not encrypted');
  assert.equal(app.type('/verify 1').ok, false, 'nothing to compare without a key');

  app.parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: BOB_KEY, mCode: '99999 88888 77777 66666 55555 44444' });
  assert.equal(label(), 'encrypted, not verified');
  assert.equal(app.type('/verify bob').ok, true);
  const codes = app.notices.at(-1);
  assert.equal(codes.kind, 'security');
  assert.match(noticeLine(codes), /11111 22222 33333 44444 55555 66666.*99999 88888 77777 66666 55555 44444.*\/verify 1 yes/);
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'MarkPeerVerified'), [], 'showing the codes marks nothing');

  for (const wrong of ['/verify 1 maybe', '/verify 1 yes please', '/verify 7 yes']) {
    assert.equal(app.type(wrong).ok, false, wrong);
  }
  assert.equal(app.type('/verify 1 YES').ok, true);
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'MarkPeerVerified'), [['MarkPeerVerified', BOB.mIp]]);
  assert.equal(label(), 'encrypted, verified');
});

test('a changed identity is told as an error, and its key can be forgotten', (t) => {
  const app = makeCore(t);
  app.parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: true, mFingerprint: BOB_KEY, mCode: '1' });
  // Another key is another device, which the engine keeps apart; plaintext is refused until the key is forgotten.
  for (const [seen, line] of [['c'.repeat(64), /^! Another device answered at 10\.1\.0\.2, where bob was: .*another key.*new device, not verified.*stays queued/],
    ['', /^! The identity of bob \(10\.1\.0\.2\) changed: .*without encryption/]]) {
    app.parvel.changeIdentity({ known: app.parvel.states.get(BOB.mIp), seenFingerprint: seen });
    const notice = app.notices.at(-1);
    assert.equal(notice.kind, 'identity-changed');
    assert.match(noticeLine(notice), line);
    assert.equal(noticeView(notice).level, 'error');
  }
  assert.equal(app.type('/forget 1').ok, true);
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'ForgetPeer'), [['ForgetPeer', BOB.mIp]]);
  assert.equal(app.type('/forget 1').ok, false, 'no key left to forget');
});

test('a text refused while the address spoke plaintext goes again once the key is forgotten', (t) => {
  const app = makeCore(t);
  app.parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: true, mFingerprint: BOB_KEY, mCode: '1' });
  app.type('/chat 1');
  app.type('hello again');
  const [[, , text]] = app.parvel.calls.filter(([name]) => name === 'SendText');
  app.parvel.changeIdentity({ known: app.parvel.states.get(BOB.mIp), seenFingerprint: '' });
  for (let attempt = 0; attempt < 6; ++attempt) {
    app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: app.core.conversation(BOB.mIp).at(-1).guid, mType: 'FAILED' } });
  }
  assert.equal(text, 'hello again');
  const sends = () => app.parvel.calls.filter(([name]) => name === 'SendText' || name === 'ResendText').length;
  const before = sends();
  assert.equal(app.type('/forget 1').ok, true);
  assert.ok(sends() > before, 'the refused text goes out again');
  assert.notEqual(app.core.conversation(BOB.mIp).at(-1).status, 'FAILED');
});

// Another key at a verified device's address: the engine lists it as a device of its own. The known device keeps
// its conversation and verification and goes offline; what is written to it waits, and its key cannot be verified
// or forgotten through the address, which is the new device's now.
test('another key at a known device\'s address is a new device that gets nothing of the known one', (t) => {
  const app = makeCore(t);
  const OTHER_KEY = 'c'.repeat(64);
  const bob = { ...BOB, mIp: '10.1.0.4', mName: 'dave', mFingerprint: BOB_KEY, mAddresses: ['10.1.0.4'] };
  app.parvel.states.set(bob.mIp, { mIp: bob.mIp, mEncrypted: true, mVerified: true, mFingerprint: BOB_KEY, mCode: '1' });
  app.parvel.emit('OnPeerUpdate', { peer: bob });
  app.type('/chat 2');
  app.type('before');
  const known = app.parvel.states.get(bob.mIp);
  app.parvel.states.set(bob.mIp, { mIp: bob.mIp, mEncrypted: true, mVerified: false, mFingerprint: OTHER_KEY, mCode: '2' });
  app.parvel.changeIdentity({ known, seenFingerprint: OTHER_KEY });
  assert.deepEqual(noticeView(app.notices.at(-1)).actions, ['verify'], 'no key to accept: the other device is one of its own');
  app.parvel.emit('OnPeerAdd', { peer: { ...bob, mFingerprint: OTHER_KEY } });

  const [, first, second] = app.core.peers.all();
  assert.equal(app.core.peers.all().length, 3);
  assert.equal(first.key, BOB_KEY);
  assert.equal(first.online, false);
  assert.equal(second.key, OTHER_KEY);
  assert.equal(peerView(app.core, first).security, 'encrypted, verified');
  assert.equal(peerView(app.core, second).security, 'encrypted, not verified');
  assert.match(peerView(app.core, second).note, /new device, not verified, code 24680/);
  assert.deepEqual(app.core.conversation(OTHER_KEY), []);
  assert.equal(app.core.conversation(BOB_KEY).length, 1);

  const sends = () => app.parvel.calls.filter(([name]) => name === 'SendText' || name === 'ResendText').length;
  const before = sends();
  app.type('/chat 2');
  app.type('while away');
  app.type('/retry');
  assert.equal(sends(), before, 'nothing for dave goes to the address another device holds');
  for (const line of ['/verify 2', '/verify 2 yes', '/forget 2']) {
    assert.equal(app.type(line).ok, false, line);
  }
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'MarkPeerVerified' || name === 'ForgetPeer'), []);
});
