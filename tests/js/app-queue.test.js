'use strict';
// Texts and offers for a peer that cannot be reached: kept as QUEUED across
// a restart, sent in the order they were written once the peer is back
// (under their own GUIDs where the engine can), never shown twice by the
// receiver; and offers that outlive a restart of their sender.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Delivery, Transfer } = require('../../app/src/core/states.js');
const { MAX_TRIES } = require('../../app/src/core/outbox.js');
const describe = require('../../app/src/terminal/describe.js');
const { GUID, BOB, fakeParvel, makeCore, offerOf } = require('./app-fakes.js');

const OFFLINE = { ...BOB, mOnline: false };

function folderFor(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-queue-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A run of the application over `folder` that the test ends itself.
function run(folder, options = {}) {
  return makeCore({ after: () => {} }, { folder, parvel: fakeParvel({ newer: true }), ...options });
}

const status = (app, guid, type) => app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: guid, mType: type } });
const texts = (app) => app.core.conversation(BOB.mIp).map((entry) => [entry.text, entry.status]);

test('texts for a peer that is away are queued, kept across a restart, and sent in order under their own GUIDs', (t) => {
  const folder = folderFor(t);
  const first = run(folder);
  first.parvel.emit('OnPeerAdd', { peer: OFFLINE });
  first.type('/chat bob');
  first.type('one');
  first.type('two');
  assert.deepEqual(first.calls('SendText'), [], 'nothing goes out to a peer that is away');
  assert.deepEqual(texts(first), [['one', Delivery.QUEUED], ['two', Delivery.QUEUED]]);
  const guids = first.core.conversation(BOB.mIp).map((entry) => entry.guid);
  assert.ok(guids.every((guid) => /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(guid)), guids.join());
  first.core.stop();

  const app = run(folder);
  t.after(() => app.core.stop());
  app.type(`/chat ${BOB.mIp}`);
  app.type('three');
  assert.deepEqual(texts(app), [['one', Delivery.QUEUED], ['two', Delivery.QUEUED], ['three', Delivery.QUEUED]],
    'an unknown peer\'s queue is not jumped by a new text');
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  // One at a time: the next goes when the last was answered.
  const resent = () => app.calls('ResendText').map(([ip, text]) => [ip, text.mGuid, text.mText]);
  assert.deepEqual(resent(), [[BOB.mIp, guids[0], 'one']]);
  status(app, guids[0], 'SENT');
  assert.deepEqual(resent().map(([, , text]) => text), ['one', 'two']);
  assert.equal(resent()[1][1], guids[1], 'the GUID it was written with');
  // A failure puts it back; the peer's return sends it again.
  status(app, guids[1], 'FAILED');
  assert.deepEqual(texts(app).map(([, state]) => state), [Delivery.SENT, Delivery.QUEUED, Delivery.QUEUED]);
  assert.match(describe.statusLine(app.core, BOB.mIp, app.core.conversation(BOB.mIp)[1]), /~ queued: "two" to bob \(goes out when/);
  app.parvel.emit('OnPeerUpdate', { peer: OFFLINE });
  app.timers.runTimeouts();
  assert.equal(resent().length, 2, 'not while it is away');
  app.parvel.emit('OnPeerUpdate', { peer: BOB });
  status(app, guids[1], 'DELIVERED');
  const third = app.core.conversation(BOB.mIp)[2];
  status(app, third.guid, 'SENT');
  assert.deepEqual(resent().map(([, , text]) => text), ['one', 'two', 'two', 'three']);
  assert.deepEqual(texts(app).map(([, state]) => state), [Delivery.SENT, Delivery.DELIVERED, Delivery.SENT]);
  // With the queue empty, a text goes out at once.
  app.type('four');
  assert.deepEqual(app.calls('SendText').map(([, text]) => text), ['four']);
});

test('a text that fails every time it is sent ends as failed, and /retry starts over', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  app.type('refused');
  const guid = GUID(1);
  status(app, guid, 'FAILED');
  for (let attempt = 1; attempt < MAX_TRIES; ++attempt) {
    app.timers.runTimeouts();
    status(app, guid, 'FAILED');
  }
  assert.equal(app.calls('ResendText').length, MAX_TRIES - 1);
  assert.deepEqual(texts(app), [['refused', Delivery.FAILED]]);
  app.timers.runTimeouts();
  assert.equal(app.calls('ResendText').length, MAX_TRIES - 1, 'no more tries');
  app.type('/retry');
  assert.equal(app.calls('ResendText').length, MAX_TRIES);
  assert.deepEqual(texts(app), [['refused', Delivery.SENDING]]);
});

test('the receiver shows a text or an offer sent again only once, even after its own restart', (t) => {
  const folder = folderFor(t);
  const first = run(folder);
  const text = { mGuid: GUID(1), mText: 'hi', mTimestamp: '1' };
  first.parvel.emit('OnReceiveText', { peer: BOB, text });
  first.parvel.emit('OnReceiveText', { peer: BOB, text });
  first.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(2), '/x/a.bin') });
  first.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(2), '/x/a.bin') });
  first.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(3), '/x/./b.bin') });
  first.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(4), '/x/./c.bin') });
  first.timers.runTimeouts();
  assert.equal(first.core.conversation(BOB.mIp).length, 3);
  first.core.stop();

  const app = run(folder);
  t.after(() => app.core.stop());
  app.parvel.emit('OnReceiveText', { peer: BOB, text });
  for (const [guid, sender] of [[GUID(2), '/x/a.bin'], [GUID(4), '/x/./c.bin'], [GUID(3), '/x/./b.bin']]) {
    app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(guid, sender) });
  }
  app.timers.runTimeouts();
  assert.equal(app.core.conversation(BOB.mIp).length, 3);
  assert.equal(app.core.transfers.offers.all().length, 0);
  assert.equal(app.core.unreadCount(BOB.mIp), 3, 'the repeats add nothing unread');
});

test('an offer that could not be delivered is queued and announced again under its GUID; one cancelled stays home', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const file = path.join(app.folder, 'report.pdf');
  fs.writeFileSync(file, 'pdf');
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  app.type(`/send-file ${file}`);
  app.type(`/send-file ${file}`);
  status(app, GUID(1), 'FAILED');
  status(app, GUID(2), 'FAILED');
  const [kept, dropped] = app.core.transfers.offers.all();
  assert.deepEqual([kept.state, dropped.state], [Transfer.QUEUED, Transfer.QUEUED]);
  assert.match(describe.offerLine(app.core, kept, 'queued'), /~ file 1 queued for bob: report\.pdf \(goes out when the peer is back/);
  app.type('/cancel 2');
  assert.equal(app.core.history.find(BOB.mIp, GUID(2)).status, Delivery.CANCELLED);
  assert.deepEqual(app.calls('CancelFileTransfer'), [], 'nothing of it is out');
  app.parvel.emit('OnPeerUpdate', { peer: OFFLINE });
  app.parvel.emit('OnPeerUpdate', { peer: BOB });
  const again = app.calls('ResendFileInfo');
  assert.deepEqual(again.map(([ip, fileInfo]) => [ip, fileInfo.mGuid]), [[BOB.mIp, GUID(1)]]);
  assert.equal(again[0][2], String(Math.floor(fs.statSync(file).mtimeMs)), 'with the time it had when offered');
  assert.equal(kept.state, Transfer.OFFERED);
  status(app, GUID(1), 'SENT');
  assert.equal(app.calls('ResendFileInfo').length, 1);
});

test('open offers are served again after a restart; one whose file changed is refused and said so', (t) => {
  const folder = folderFor(t);
  const first = run(folder);
  const same = path.join(folder, 'same.bin');
  const changed = path.join(folder, 'changed.bin');
  fs.writeFileSync(same, 'same');
  fs.writeFileSync(changed, 'before');
  first.parvel.emit('OnPeerAdd', { peer: BOB });
  first.type('/chat bob');
  first.type(`/send-file ${same}`);
  first.type(`/send-file ${changed}`);
  // The announcement as it went out, with its checksum, is what is kept.
  first.parvel.emit('OnSendFileInfo', { peer: BOB, fileInfo: { ...offerOf(GUID(1), same, '4'), mChecksum: '1234' } });
  first.core.stop();
  fs.writeFileSync(changed, 'after!');

  const app = run(folder);
  t.after(() => app.core.stop());
  const served = app.calls('ServeFileInfo');
  assert.deepEqual(served.map(([ip, fileInfo]) => [ip, fileInfo.mGuid, fileInfo.mChecksum]), [[BOB.mIp, GUID(1), '1234']]);
  const [kept, refused] = app.core.transfers.offers.all();
  assert.deepEqual([kept.state, refused.state], [Transfer.OFFERED, Transfer.FAILED]);
  app.core.reportStart();
  const [notice] = app.notices('offers-restored');
  assert.match(describe.noticeLine(notice), /^! 1 offer of the last run offered again; changed\.bin \(file 2\) is no longer offered: .*changed since it was offered/);
  // The receiver's request is then answered as before.
  app.parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: GUID(1), mType: 'SEND', mCurrent: 4, mTotal: 4, mPercentage: 100 } });
  // Done once the engine tells the end (after the receiver's verdict, when it gives one).
  assert.equal(kept.state, Transfer.SENDING);
  app.parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: GUID(1), mType: 'SEND', mReason: 'COMPLETE', mVerification: 'UNVERIFIED', mMessage: '' } });
  assert.equal(kept.state, Transfer.DONE);
  app.core.stop();
  const third = run(folder);
  third.core.stop();
  assert.deepEqual(third.calls('ServeFileInfo'), [], 'done and refused offers are not kept');
});

test('an offer is "preparing" while its checksum is computed, and offered once it went out', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const file = path.join(app.folder, 'big.iso');
  fs.writeFileSync(file, Buffer.alloc(1000));
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  app.type(`/send-file ${file}`);
  const offer = app.core.transfers.offers.get(1);
  const hashing = (current) => app.parvel.emit('OnSendProgressFile', { peer: BOB,
    progress: { mGuid: GUID(1), mType: 'CHECKSUM', mCurrent: current, mTotal: 1000, mPercentage: current / 10 } });
  hashing(250);
  assert.equal(offer.state, Transfer.PREPARING);
  assert.match(describe.offerLine(app.core, offer, 'preparing'), /> file 1 preparing: big\.iso/);
  hashing(1000);
  assert.equal(offer.state, Transfer.PREPARING, 'the last hashed byte is no transfer');
  assert.equal(offer.current, 0);
  app.parvel.emit('OnSendFileInfo', { peer: BOB, fileInfo: { ...offerOf(GUID(1), file, '1000'), mChecksum: '42' } });
  assert.equal(offer.state, Transfer.OFFERED);
  assert.equal(offer.files[0].fileInfo.mChecksum, '42');
  // One that cannot be delivered once hashed waits in the queue.
  app.type(`/send-file ${file}`);
  const second = app.core.transfers.offers.get(2);
  app.parvel.emit('OnSendProgressFile', { peer: BOB,
    progress: { mGuid: GUID(2), mType: 'CHECKSUM', mCurrent: 10, mTotal: 1000, mPercentage: 1 } });
  status(app, GUID(2), 'FAILED');
  assert.equal(second.state, Transfer.QUEUED);
});

test("a folder's hashed bytes follow its files' hashing and announcements in any order; it is offered with the last", (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const folder = path.join(app.folder, 'tree');
  fs.mkdirSync(folder);
  const sizes = [300, 100, 500];
  sizes.forEach((size, index) => fs.writeFileSync(path.join(folder, `f${index}`), Buffer.alloc(size)));
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  app.type(`/send-file ${folder}`);
  const [offer] = app.core.transfers.offers.all();
  const bySize = new Map(offer.files.map((file) => [file.size, file]));
  const hashedSoFar = new Map();
  const announced = new Set();
  // [event, file (by its size), bytes hashed]
  const events = [['hash', 100, 50], ['hash', 300, 100], ['announce', 100], ['hash', 500, 200], ['hash', 300, 300],
    ['announce', 300], ['hash', 500, 500], ['announce', 500]];
  events.forEach(([event, size, current], index) => {
    const file = bySize.get(size);
    if (event === 'hash') {
      hashedSoFar.set(size, current);
      app.parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: file.guid, mType: 'CHECKSUM', mCurrent: current,
        mTotal: size, mPercentage: (100 * current) / size } });
    } else {
      announced.add(size);
      app.parvel.emit('OnSendFileInfo', { peer: BOB, fileInfo: { ...offerOf(file.guid, file.path, String(size)), mChecksum: '7' } });
    }
    const expected = sizes.reduce((sum, each) => sum + (announced.has(each) ? each : hashedSoFar.get(each) ?? 0), 0);
    assert.equal(offer.hashed, expected, `after event ${index}`);
    assert.equal(offer.state, index === events.length - 1 ? Transfer.OFFERED : Transfer.PREPARING, `after event ${index}`);
  });
});
