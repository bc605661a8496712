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
  for (const [seen, how] of [['c'.repeat(64), 'another key'], ['', 'without encryption']]) {
    app.parvel.changeIdentity({ known: app.parvel.states.get(BOB.mIp), seenFingerprint: seen });
    const notice = app.notices.at(-1);
    assert.equal(notice.kind, 'identity-changed');
    assert.match(noticeLine(notice), new RegExp(`^! The identity of bob \\(10\\.1\\.0\\.2\\) changed: .*${how}`));
    assert.equal(noticeView(notice).level, 'error');
  }
  assert.equal(app.type('/forget 1').ok, true);
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'ForgetPeer'), [['ForgetPeer', BOB.mIp]]);
  assert.equal(app.type('/forget 1').ok, false, 'no key left to forget');
});

test('a text refused while the identity had changed goes again once the new key is accepted', (t) => {
  const app = makeCore(t);
  app.parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: true, mFingerprint: BOB_KEY, mCode: '1' });
  app.type('/chat 1');
  app.type('hello again');
  const [[, , text]] = app.parvel.calls.filter(([name]) => name === 'SendText');
  app.parvel.changeIdentity({ known: app.parvel.states.get(BOB.mIp), seenFingerprint: 'c'.repeat(64) });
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
