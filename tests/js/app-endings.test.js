'use strict';
// How transfers end, on both ends: downloads written as NAME.part and named
// only when whole and verified, the reasons the engine gives shown in words,
// and speeds that count only the bytes of the current run.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Transfer } = require('../../app/src/core/states.js');
const describe = require('../../app/src/terminal/describe.js');
const layout = require('../../app/src/terminal/layout.js');
const view = require('../../app/src/core/viewmodel.js');
const { GUID, BOB, fakeParvel, makeCore, offerOf } = require('./app-fakes.js');

const MiB = 1024 * 1024;

function receive(app, guid, name, size) {
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { ...offerOf(guid, `/home/bob/${name}`, String(size)), mChecksum: '7' } });
  const offer = app.core.transfers.offers.all().at(-1);
  app.type(`/accept ${offer.id}`);
  return offer;
}

function arrive(app, guid, current, total) {
  app.parvel.emit('OnReceiveProgressFile', { peer: BOB,
    progress: { mGuid: guid, mType: 'RECEIVE', mCurrent: current, mTotal: total, mPercentage: (current / total) * 100 } });
}

function end(app, guid, mType, mReason, mVerification = 'UNVERIFIED', mMessage = '') {
  app.parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: guid, mType, mReason, mVerification, mMessage } });
}

test('a download is written as NAME.part and takes its name only when whole and verified', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const downloads = app.core.options.downloads;
  fs.mkdirSync(downloads, { recursive: true });
  const listing = () => fs.readdirSync(downloads).sort();
  const cases = [
    // [name, verification the engine reports, files left in the folder, offer state, shown]
    ['good.bin', ['COMPLETE', 'VERIFIED'], ['good.bin'], Transfer.DONE, /received .*100%.* · verified/],
    ['plain.bin', ['COMPLETE', 'UNVERIFIED'], ['plain.bin'], Transfer.DONE, /· unverified/],
    ['bad.bin', ['FAILED', 'MISMATCH'], ['bad.bin.checksum-mismatch'], Transfer.FAILED,
      /x file \d+ from bob failed: bad\.bin: checksum mismatch: kept as bad\.bin\.checksum-mismatch/],
  ];
  for (const [name, [reason, verification], left, state, shown] of cases) {
    const before = listing();
    const guid = GUID(name.length * 100 + before.length);
    const offer = receive(app, guid, name, 8);
    const [[, receiverPath]] = app.calls('SendFileRequest').slice(-1);
    assert.equal(receiverPath, path.join(downloads, `${name}.part`), name);
    fs.writeFileSync(receiverPath, '12345678');
    arrive(app, guid, 8, 8);
    assert.equal(offer.state, Transfer.RECEIVING, `${name}: whole, not yet checked`);
    assert.ok(fs.existsSync(receiverPath));
    end(app, guid, 'RECEIVE', reason, verification);
    assert.deepEqual(listing().filter((file) => !before.includes(file)), left, name);
    assert.equal(offer.state, state, name);
    const what = state === Transfer.DONE ? 'done' : 'failed';
    assert.match(describe.offerLine(app.core, offer, what), shown, name);
    assert.equal(view.offerView(app.core, offer).files[0].url !== null, state === Transfer.DONE, `${name}: openable only when complete`);
  }
  // A name taken while the file was on its way: the next free one.
  const offer = receive(app, GUID(900), 'late.txt', 3);
  fs.writeFileSync(path.join(downloads, 'late.txt'), 'someone else');
  fs.writeFileSync(offer.files[0].part, 'abc');
  arrive(app, GUID(900), 3, 3);
  end(app, GUID(900), 'RECEIVE', 'COMPLETE', 'VERIFIED');
  assert.equal(offer.savedTo, path.join(downloads, 'late (1).txt'));
  assert.equal(fs.readFileSync(path.join(downloads, 'late.txt'), 'utf8'), 'someone else');
});

test('with an engine that does not tell how transfers end, a download is named at its last byte, unverified', (t) => {
  const app = makeCore(t);
  const downloads = app.core.options.downloads;
  fs.mkdirSync(downloads, { recursive: true });
  fs.writeFileSync(path.join(downloads, 'movie.mkv'), 'an older one');
  const offer = receive(app, GUID(1), 'movie.mkv', 4);
  const part = path.join(downloads, 'movie (1).mkv.part');
  assert.deepEqual(app.calls('SendFileRequest')[0].slice(0, 2), [BOB.mIp, part]);
  // Cut short: resume finds the partial file and asks from its end.
  fs.writeFileSync(part, 'mo');
  app.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  assert.equal(offer.state, Transfer.INTERRUPTED);
  const resumed = [];
  app.core.on((change) => change.what === 'resuming' && resumed.push(change.have));
  app.type(`/resume ${offer.id}`);
  assert.deepEqual(resumed, [2]);
  assert.equal(app.calls('SendFileRequest')[1][1], part);
  fs.writeFileSync(part, 'movi');
  arrive(app, GUID(1), 4, 4);
  assert.equal(offer.state, Transfer.DONE);
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['movie (1).mkv', 'movie.mkv']);
  assert.match(layout.offerState(offer)[0], /done in .* · unverified → .*movie \(1\)\.mkv$/);
});

test('every way a transfer ends is shown on this end in words, never as a raw GUID error', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  const file = path.join(app.folder, 'song.ogg');
  fs.writeFileSync(file, 'la la');
  const sent = () => {
    app.type(`/send-file ${file}`);
    return app.core.transfers.offers.all().at(-1);
  };
  const received = (guid) => receive(app, guid, 'tape.ogg', 10);
  const cases = [
    // [offer, reason, message, state, line shown, resumable]
    [sent, 'SEND', 'DECLINED', '', Transfer.DECLINED, /x file \d+ declined by bob: song\.ogg/, false],
    [sent, 'SEND', 'CANCELLED_BY_PEER', '', Transfer.CANCELLED, /x file \d+ cancelled by bob$/, false],
    [sent, 'SEND', 'FAILED', 'Could not read the file', Transfer.FAILED, /failed: song\.ogg: Could not read the file$/, false],
    [received, 'RECEIVE', 'REVOKED', '', Transfer.CANCELLED, /x file \d+ cancelled by bob$/, false],
    [received, 'RECEIVE', 'FAILED', 'disk full', Transfer.FAILED, /from bob failed: tape\.ogg: disk full \(\/resume continues it\)/, true],
  ];
  let next = 100;
  for (const [make, type, reason, message, state, shown, resumable] of cases) {
    const offer = make === received ? received(GUID(++next)) : sent();
    const what = { DECLINED: 'declined', CANCELLED_BY_PEER: 'cancelled', REVOKED: 'cancelled', FAILED: 'failed' }[reason];
    const lines = [];
    const stop = app.core.on((change) => change.type === 'offer' && change.offer === offer && change.what === what &&
      lines.push(describe.offerLine(app.core, offer, what)));
    end(app, offer.files[0].guid, type, reason, 'UNVERIFIED', message);
    stop();
    assert.equal(offer.state, state, reason);
    assert.equal(lines.length, 1, `${reason}: told once`);
    assert.match(lines[0], shown);
    assert.equal(app.core.transfers.actions(offer).resume, resumable, reason);
    // The same end told again changes nothing.
    end(app, offer.files[0].guid, type, reason, 'UNVERIFIED', message);
    assert.equal(lines.length, 1);
  }
  // The receiver may still ask for an upload it cancelled: it moves again.
  const cut = app.core.transfers.offers.all().find((offer) => offer.reason === 'cancelled by bob' && offer.direction === 'out');
  app.parvel.emit('OnSendProgressFile', { peer: BOB,
    progress: { mGuid: cut.files[0].guid, mType: 'SEND', mCurrent: 2, mTotal: 5, mPercentage: 40 } });
  assert.deepEqual([cut.state, cut.reason], [Transfer.SENDING, null]);

  // Declining tells the sender; this end's own cancel is no error.
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(200), '/x/no.bin') });
  app.type(`/decline ${app.core.transfers.offers.all().at(-1).id}`);
  assert.deepEqual(app.calls('DeclineFileInfo'), [[BOB.mIp, GUID(200)]]);
  const mine = received(GUID(201));
  app.type(`/cancel ${mine.id}`);
  const errors = app.notices('error').length;
  app.parvel.emit('OnError', { error: { mMessage: `The file request with GUID '${GUID(201)}' doesn't exist!` } });
  assert.equal(app.notices('error').length, errors, 'the raw error after an own cancel is not shown');
  app.parvel.emit('OnError', { error: { mMessage: 'something else' } });
  assert.equal(app.notices('error').length, errors + 1);
});

test('an upload ends when the engine tells it: at its last byte it waits for the receiver\'s word on the copy', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  const file = path.join(app.folder, 'song.ogg');
  fs.writeFileSync(file, 'la la');
  const cases = [
    // [end reason, verification, state, phase, line shown]
    ['COMPLETE', 'VERIFIED', Transfer.DONE, 'complete', /sent .*100%.* · verified$/],
    ['COMPLETE', 'UNVERIFIED', Transfer.DONE, 'complete', /sent .*100%[^·]*$/],
    ['FAILED', 'MISMATCH', Transfer.FAILED, 'mismatch', /x file \d+ to bob failed: song\.ogg: checksum mismatch: bob's copy is not the file that was sent$/],
  ];
  for (const [reason, verification, state, phase, shown] of cases) {
    app.type(`/send-file ${file}`);
    const offer = app.core.transfers.offers.all().at(-1);
    const guid = offer.files[0].guid;
    app.parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: guid, mType: 'SEND', mCurrent: 5, mTotal: 5, mPercentage: 100 } });
    assert.equal(offer.state, Transfer.SENDING, `${verification}: every byte acknowledged, the end not yet told`);
    const what = state === Transfer.DONE ? 'done' : 'failed';
    const lines = [];
    const stop = app.core.on((change) => change.type === 'offer' && change.offer === offer && change.what === what &&
      lines.push(describe.offerLine(app.core, offer, what)));
    end(app, guid, 'SEND', reason, verification, verification === 'MISMATCH' ? `The file '${file}' does not match its checksum!` : '');
    stop();
    assert.deepEqual([offer.state, offer.phase, lines.length], [state, phase, 1], verification);
    assert.match(lines[0], shown, verification);
    // Nothing brings it back: neither the end told again nor a late progress.
    end(app, guid, 'SEND', 'COMPLETE', 'VERIFIED');
    assert.equal(offer.phase, phase, verification);
  }
});

test('speed and time left count only the bytes moved in this run of a transfer, on both ends', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const file = path.join(app.folder, 'big.iso');
  fs.writeFileSync(file, '');
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.type('/chat bob');
  app.type(`/send-file ${file}`);
  const offer = app.core.transfers.offers.get(1);
  offer.size = offer.files[0].size = 40 * MiB;
  const sending = (current) => app.parvel.emit('OnSendProgressFile', { peer: BOB,
    progress: { mGuid: GUID(1), mType: 'SEND', mCurrent: current, mTotal: 40 * MiB, mPercentage: (current / (40 * MiB)) * 100 } });
  // 18 MiB at 9 MiB/s, then nothing for a minute (the receiver cut it), then
  // the receiver resumes and the rest moves at 4.5 MiB/s.
  for (let second = 0; second <= 2; ++second) {
    app.tick(second === 0 ? 0 : 1000);
    sending(second * 9 * MiB);
  }
  app.tick(11000);
  app.core.transfers.checkStalled();
  assert.equal(offer.stalled, true);
  app.tick(49000);
  sending(18 * MiB + 512 * 1024);
  for (let step = 1; step <= 4; ++step) {
    app.tick(500);
    sending(18 * MiB + 512 * 1024 + step * 2.25 * MiB);
  }
  const figures = view.offerView(app.core, offer).figures;
  assert.equal(figures.speed, '4.5 MiB/s');
  assert.equal(figures.left, '0:03');
  assert.match(layout.transferRow(offer, 120, 'bob').plain(), /4\.5 MiB\/s 0:03 left/);
});

test('links planted in the downloads folder are never written through: a link takes the name, a resume into one is refused', (t) => {
  const app = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  const downloads = app.core.options.downloads;
  fs.mkdirSync(downloads, { recursive: true });
  const outside = path.join(app.folder, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'film.bin'), 'not parvel\'s');

  // A link that leads nowhere holds its name like any file.
  fs.symlinkSync(path.join(app.folder, 'nowhere'), path.join(downloads, 'notes.txt.part'));
  const first = receive(app, GUID(1), 'notes.txt', 4);
  assert.equal(first.state, Transfer.RECEIVING);
  assert.equal(app.calls('SendFileRequest').at(-1)[1], path.join(downloads, 'notes (1).txt.part'));

  // While a download is away, its partial file (or the folder it is in) is swapped for a link: the resume is refused,
  // naming what is in the way, and nothing is asked for; once it is gone the file starts over.
  const single = receive(app, GUID(2), 'film.bin', 8);
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(3), '/home/bob/./photos/film.bin', '8') });
  app.timers.runTimeouts();
  const grouped = app.core.transfers.offers.all().at(-1);
  app.type(`/accept ${grouped.id}`);
  app.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  const cases = [
    // [offer, what is swapped for a link, to what, named]
    [single, path.join(downloads, 'film.bin.part'), path.join(outside, 'film.bin'), 'film.bin.part'],
    [grouped, path.join(downloads, 'photos'), outside, 'photos'],
  ];
  for (const [offer, swapped, target, named] of cases) {
    assert.equal(offer.state, Transfer.INTERRUPTED, named);
    const part = offer.files[0].part;
    fs.rmSync(swapped, { recursive: true });
    fs.symlinkSync(target, swapped);
    const asked = app.calls('SendFileRequest').length;
    assert.throws(() => app.core.transfers.resume(offer.id),
      { message: `'${named}' in the downloads folder is a symbolic link, not a file parvel wrote: refused (remove it to go on)` }, named);
    assert.equal(app.calls('SendFileRequest').length, asked, named);
    assert.equal(offer.state, Transfer.INTERRUPTED, named);
    fs.rmSync(swapped);
    fs.mkdirSync(path.dirname(part), { recursive: true });
    app.core.transfers.resume(offer.id);
    assert.equal(app.calls('SendFileRequest').at(-1)[1], part, named);
  }
  assert.equal(fs.readFileSync(path.join(outside, 'film.bin'), 'utf8'), 'not parvel\'s');
});
