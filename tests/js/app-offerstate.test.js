'use strict';
// An offer's life as a table of moves, and what follows from it: a declined
// offer is not taken after all, a cancelled or withdrawn download is over
// (its partial file goes, a restart does not bring it back), a restart
// brings back the others exactly, files sent together are one offer on both
// ends, and an offer that ended does not turn "failed" afterwards.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Direction, Delivery, Transfer } = require('../../app/src/core/states.js');
const { Phase, MOVES, move, enter, canResume } = require('../../app/src/core/offerstate.js');
const { Core } = require('../../app/src/core/core.js');
const { GUID, BOB, fakeParvel, realStorage, manualTimers, makeCore, offerOf } = require('./app-fakes.js');

function offerIn(direction, phase) {
  const offer = { direction, files: [] };
  enter(offer, phase);
  return offer;
}

test('every move of the table is allowed, and nothing else', () => {
  const phases = Object.values(Phase);
  for (const direction of [Direction.IN, Direction.OUT]) {
    for (const [from, targets] of Object.entries(MOVES[direction])) {
      for (const to of phases) {
        const offer = offerIn(direction, from);
        const allowed = targets.includes(to);
        assert.equal(move(offer, to, { code: 'x' }), allowed, `${direction}: ${from} -> ${to}`);
        assert.equal(offer.phase, allowed ? to : from, `${direction}: ${from} -> ${to}`);
      }
    }
  }
  // The refusals that matter, named.
  const refused = [
    [Direction.IN, Phase.DECLINED, Phase.ACCEPTED],
    [Direction.IN, Phase.CANCELLED_HERE, Phase.ACCEPTED],
    [Direction.IN, Phase.WITHDRAWN, Phase.ACCEPTED],
    [Direction.IN, Phase.COMPLETE, Phase.FAILED],
    [Direction.IN, Phase.MISMATCH, Phase.COMPLETE],
    [Direction.OUT, Phase.WITHDRAWN, Phase.MOVING],
    [Direction.OUT, Phase.COMPLETE, Phase.CANCELLED_BY_PEER],
    [Direction.OUT, Phase.QUEUED, Phase.MOVING],
  ];
  for (const [direction, from, to] of refused) {
    assert.equal(move(offerIn(direction, from), to), false, `${direction}: ${from} -> ${to}`);
  }
  // Each phase shows as one of the states earlier versions stored.
  for (const direction of [Direction.IN, Direction.OUT]) {
    for (const from of Object.keys(MOVES[direction])) {
      assert.ok(Object.values(Transfer).includes(offerIn(direction, from).state), from);
    }
  }
});

function receive(app, guid, name, size = 8) {
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { ...offerOf(guid, `/home/bob/${name}`, String(size)), mChecksum: '7' } });
  return app.core.transfers.offers.all().at(-1);
}

function arrive(app, guid, current, total) {
  app.parvel.emit('OnReceiveProgressFile', { peer: BOB,
    progress: { mGuid: guid, mType: 'RECEIVE', mCurrent: current, mTotal: total, mPercentage: (current / total) * 100 } });
}

function end(app, guid, mType, mReason, extra = {}) {
  app.parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: guid, mType, mReason, mVerification: 'UNVERIFIED', mMessage: '', mCode: '', ...extra } });
}

// A core over the same data and downloads folders as an earlier one.
function restart(t, app) {
  app.core.stop();
  const core = new Core({ parvel: fakeParvel({ newer: true }), storage: realStorage(), timers: manualTimers(), now: () => 5000,
    options: { ...app.core.options } });
  const notices = [];
  core.on((change) => change.type === 'notice' && notices.push(change.notice));
  core.start();
  t.after(() => core.stop());
  core.reportStart();
  return { core, notices };
}

test('a restart brings each download back as it was; cancelled and withdrawn ones are over and their partial files gone', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const started = (n, name) => {
    const offer = receive(app, GUID(n), name);
    app.type(`/accept ${offer.id}`);
    fs.writeFileSync(offer.files[0].part, '1234');
    arrive(app, GUID(n), 4, 8);
    return offer;
  };
  const cancelled = started(1, 'cancelled.bin');
  const withdrawn = started(2, 'withdrawn.bin');
  const failed = started(3, 'failed.bin');
  const away = started(4, 'away.bin');
  const running = started(5, 'running.bin');
  const declined = receive(app, GUID(6), 'declined.bin');

  app.type(`/cancel ${cancelled.id}`);
  end(app, GUID(2), 'RECEIVE', 'REVOKED', { mCode: 'WITHDRAWN_BY_SENDER' });
  end(app, GUID(3), 'RECEIVE', 'FAILED', { mMessage: 'Could not write the file!', mCode: 'WRITE_FAILED' });
  app.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  app.parvel.emit('OnPeerUpdate', { peer: BOB });
  app.type(`/decline ${declined.id}`);
  arrive(app, GUID(5), 6, 8);
  const parts = [cancelled, withdrawn].map((offer) => path.join(app.core.options.downloads, `${offer.name}.part`));

  assert.deepEqual([cancelled, withdrawn, failed, away, running, declined].map((offer) => offer.phase),
    [Phase.CANCELLED_HERE, Phase.WITHDRAWN, Phase.FAILED, Phase.INTERRUPTED, Phase.MOVING, Phase.DECLINED]);
  assert.equal(withdrawn.reason, 'cancelled by bob');
  assert.deepEqual([cancelled.cancelledHere, withdrawn.cancelledHere, withdrawn.revoked], [true, false, true]);
  for (const part of parts) {
    assert.equal(fs.existsSync(part), false, `${part} is removed at once`);
  }
  // Neither comes back as something to resume, nor to accept.
  for (const offer of [cancelled, withdrawn, declined]) {
    assert.deepEqual(app.core.transfers.actions(offer), { accept: false, decline: false, cancel: false, resume: false, retry: false },
      offer.name);
  }
  assert.match(app.core.execute(`/resume ${cancelled.id}`, app.face).ok ? '' : app.notices('error').at(-1).message, /cannot be resumed/);

  const { core, notices } = restart(t, app);
  const back = core.transfers.offers.all();
  assert.deepEqual(back.map((offer) => [offer.name, offer.phase, offer.reason]), [
    ['failed.bin', Phase.FAILED, 'failed: Could not write the file!'],
    ['away.bin', Phase.INTERRUPTED, null],
    ['running.bin', Phase.INTERRUPTED, null],
  ]);
  assert.deepEqual(back.map((offer) => canResume(offer)), [true, true, true]);
  const told = notices.find((notice) => notice.kind === 'restored');
  assert.deepEqual(told.offers.map((offer) => offer.name), ['away.bin', 'running.bin']);
});

test('records of earlier versions: a download they kept as cancelled is dropped with its partial file', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const downloads = app.core.options.downloads;
  fs.mkdirSync(downloads, { recursive: true });
  const record = (guid, name, state) => ({ ip: BOB.mIp, guid, name, size: 8, fileInfo: offerOf(guid, `/x/${name}`, '8'),
    path: path.join(downloads, name), part: path.join(downloads, `${name}.part`), state });
  fs.writeFileSync(path.join(downloads, 'old.bin.part'), '12');
  fs.writeFileSync(path.join(downloads, 'cut.bin.part'), '12');
  app.core.history.saveDownloads([record(GUID(1), 'old.bin', Transfer.CANCELLED), record(GUID(2), 'cut.bin', Transfer.RECEIVING)]);
  app.core.history.flush();
  const { core } = restart(t, app);
  assert.deepEqual(core.transfers.offers.all().map((offer) => [offer.name, offer.phase]), [['cut.bin', Phase.INTERRUPTED]]);
  assert.deepEqual(fs.readdirSync(downloads), ['cut.bin.part']);
});

test('a declined offer cannot be accepted after all, and the page and the terminal say so', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const offer = receive(app, GUID(1), 'big.bin');
  app.type(`/decline ${offer.id}`);
  const answer = app.type(`/accept ${offer.id}`);
  assert.equal(answer.ok, false);
  assert.match(app.notices('error').at(-1).message, /not an offer waiting for an answer \(it is declined\)/);
  assert.equal(app.calls('SendFileRequest').length, 0);
  const view = require('../../app/src/core/viewmodel.js').offerView(app.core, offer);
  assert.equal(view.actions.accept, false);
});

test('one /send-file of a file and a folder is one offer on both ends', (t) => {
  const sender = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const source = path.join(sender.folder, 'src');
  fs.mkdirSync(path.join(source, 'folder', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(source, 'small.bin'), 'a');
  fs.writeFileSync(path.join(source, 'folder', 'b.txt'), 'bb');
  fs.writeFileSync(path.join(source, 'folder', 'sub', 'c.txt'), 'ccc');
  sender.parvel.emit('OnPeerAdd', { peer: BOB });
  sender.type('/chat 1');
  sender.type(`/send-file ${path.join(source, 'small.bin')} ${path.join(source, 'folder')}`);
  const sent = sender.core.transfers.offers.all();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].name, '3 files');
  assert.match(sender.core.history.conversation(BOB.mIp).at(-1).text, /^\[files\] 3 files \(6 B\)$/);

  const receiver = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  for (const [guid, , announced] of sender.calls('SendFileInfo').map((call, index) => [GUID(index + 1), ...call])) {
    receiver.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(guid, announced, '1') });
  }
  receiver.timers.runTimeouts();
  const got = receiver.core.transfers.offers.all();
  assert.equal(got.length, 1);
  assert.equal(got[0].name, '3 files');
  receiver.type(`/accept ${got[0].id}`);
  const downloads = receiver.core.options.downloads;
  assert.deepEqual(receiver.calls('SendFileRequest').map(([, receiverPath]) => path.relative(downloads, receiverPath)).sort(),
    ['folder/b.txt.part', 'folder/sub/c.txt.part', 'small.bin.part']);
});

test('an offer that ended does not turn failed when its end signal cannot be delivered', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const file = path.join(app.folder, 'a.bin');
  fs.writeFileSync(file, 'abc');
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat 1');
  app.type(`/send-file ${file}`);
  const [offer] = app.core.transfers.offers.all();
  const guid = offer.files[0].guid;
  app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: guid, mType: Delivery.DELIVERED } });
  app.type(`/cancel ${offer.id}`);
  assert.equal(offer.phase, Phase.WITHDRAWN);
  app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: guid, mType: Delivery.FAILED } });
  const entry = app.core.history.find(BOB.mIp, guid);
  assert.equal(entry.status, Delivery.DELIVERED);
  assert.equal(offer.phase, Phase.WITHDRAWN);
  assert.equal(app.core.transfers.actions(offer).retry, false);
});

test('the sender shows a receiver\'s cancel as such, also when only the error of the stream told it', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const file = path.join(app.folder, 'a.bin');
  fs.writeFileSync(file, 'abcdefgh');
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat 1');
  app.type(`/send-file ${file}`);
  const [offer] = app.core.transfers.offers.all();
  const guid = offer.files[0].guid;
  app.parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: guid, mType: 'SEND', mCurrent: 4, mTotal: 8, mPercentage: 50 } });
  const text = `The file request with GUID '${guid}' was cancelled by its receiver!`;
  app.parvel.emit('OnError', { error: { mMessage: text, mCode: 'CANCELLED_BY_RECEIVER' } });
  end(app, guid, 'SEND', 'FAILED', { mMessage: text, mCode: 'CANCELLED_BY_RECEIVER' });
  assert.equal(offer.phase, Phase.CANCELLED_BY_PEER);
  assert.equal(offer.reason, 'cancelled by bob');
  assert.deepEqual(app.notices('error'), []);
});

test('a sender that no longer knows a download ends it as withdrawn, by the error\'s code', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const offer = receive(app, GUID(1), 'gone.bin');
  app.type(`/accept ${offer.id}`);
  const part = offer.files[0].part;
  fs.writeFileSync(part, '12');
  app.parvel.emit('OnError', { error: { mMessage: `The file request with GUID '${GUID(1)}' doesn't exist!`, mCode: 'TRANSFER_UNKNOWN' } });
  assert.equal(offer.phase, Phase.WITHDRAWN);
  assert.equal(offer.reason, 'bob no longer offers it');
  assert.equal(fs.existsSync(part), false);
  assert.equal(app.core.transfers.actions(offer).resume, false);
  // An engine without codes: the text alone is a notice, as any other error.
  const other = receive(app, GUID(2), 'other.bin');
  app.type(`/accept ${other.id}`);
  app.parvel.emit('OnError', { error: { mMessage: `The file request with GUID '${GUID(2)}' doesn't exist!` } });
  assert.equal(other.phase, Phase.ACCEPTED);
  assert.equal(app.notices('error').length, 1);
});
