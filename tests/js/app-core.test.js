'use strict';
// The application core with no face on it: engine events in, changes out,
// commands called as a face calls them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Delivery, Transfer } = require('../../app/src/core/states.js');
const { GUID, BOB, fakeParvel, makeCore, offerOf } = require('./app-fakes.js');

test('files sent together arrive as one offer; accepted, they recreate the layout with every name made safe', (t) => {
  const app = makeCore(t);
  const downloads = app.core.options.downloads;
  fs.mkdirSync(path.join(downloads, 'photos'), { recursive: true });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const announced = [
    ['/home/a/./photos/one.jpg', 'photos (1)/one.jpg'],
    ['/home/a/./photos/sub/two.jpg', 'photos (1)/sub/two.jpg'],
    ['/home/a/./photos/../../etc/passwd', 'photos (1)/download/download/etc/passwd'],
    ['/home/a/./photos/.hidden/\u001b[2Jx.txt', 'photos (1)/hidden/[2Jx.txt'],
    ['C:\\Users\\a/./photos\\win\\three.txt', 'photos (1)/win/three.txt'],
  ];
  announced.forEach(([sender], index) => app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(index + 1), sender) }));
  // A plain path is an offer of its own, at once.
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(9), '/tmp/alone.bin') });
  const offered = () => app.changes.filter((change) => change.type === 'offer' && change.what === 'offered').map((change) => change.offer);
  assert.deepEqual(offered().map((offer) => offer.name), ['alone.bin']);
  assert.throws(() => app.core.transfers.accept(1), /not an offer waiting for an answer/, 'not shown yet, not answered');
  app.timers.runTimeouts();
  const group = offered()[1];
  assert.equal(group.name, 'photos/');
  assert.equal(group.files.length, announced.length);
  assert.equal(app.core.unreadCount(BOB.mIp), 2);

  app.type(`/accept ${group.id}`);
  const requested = app.calls('SendFileRequest');
  assert.equal(requested.length, announced.length, 'small files are asked for together');
  for (const [, receiverPath] of requested) {
    assert.ok(receiverPath.startsWith(`${downloads}/photos (1)/`), receiverPath);
  }
  const placed = group.files.map((file) => path.relative(downloads, file.path));
  assert.deepEqual(placed, announced.map(([, expected]) => expected));
  const finish = (file) => app.parvel.emit('OnReceiveProgressFile', { peer: BOB, progress:
    { mGuid: file.guid, mType: 'RECEIVE', mCurrent: 10, mTotal: 10, mPercentage: 100 } });
  group.files.forEach(finish);
  assert.equal(group.state, Transfer.DONE);
  assert.equal(group.current, group.size);

  // Files sent together from different folders land side by side.
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(20), '/a/./same.txt') });
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(21), '/b/./same.txt') });
  app.timers.runTimeouts();
  const pair = offered().at(-1);
  assert.equal(pair.name, '2 files');
  app.type(`/accept ${pair.id}`);
  assert.deepEqual(pair.files.map((file) => path.relative(downloads, file.path)), ['same.txt', 'same (1).txt']);
});

test('the files of an offer are asked for a few at a time, and many at a time while they are small', (t) => {
  const MiB = 1024 * 1024;
  const cases = [
    // [sizes of the files, asked for at first, asked for once the first ended]
    [Array(6).fill(8 * MiB), 3, 4],
    [Array(40).fill(4096), 16, 17],
    [Array(20).fill(1 * MiB), 16, 17],
    // Large ones first: three; small ones after them join while the bytes asked for stay few.
    [[...Array(3).fill(8 * MiB), ...Array(20).fill(4096)], 3, 4],
    [[...Array(2).fill(1 * MiB), ...Array(20).fill(4096)], 16, 17],
  ];
  cases.forEach(([sizes, first, next], index) => {
    const app = makeCore(t);
    app.parvel.emit('OnPeerAdd', { peer: BOB });
    sizes.forEach((size, file) => app.parvel.emit('OnReceiveFileInfo', { peer: BOB,
      fileInfo: offerOf(GUID(100 * index + file + 1), `/home/b/./tree/f${file}`, String(size)) }));
    app.timers.runTimeouts();
    const offer = app.changes.filter((change) => change.type === 'offer' && change.what === 'offered').at(-1).offer;
    app.type(`/accept ${offer.id}`);
    assert.equal(app.calls('SendFileRequest').length, first, `case ${index}: at first`);
    const [file] = offer.files;
    app.parvel.emit('OnReceiveProgressFile', { peer: BOB, progress:
      { mGuid: file.guid, mType: 'RECEIVE', mCurrent: file.size, mTotal: file.size, mPercentage: 100 } });
    assert.equal(app.calls('SendFileRequest').length, next, `case ${index}: once the first ended`);
  });
});

test("an offer's bytes follow its files' events in any order, and it ends once the last of them has", (t) => {
  const sizes = [3000, 10, 5000, 7, 4096];
  // [file, bytes it holds]; the whole size is its last byte.
  const events = [[2, 1000], [0, 1500], [4, 4096], [2, 5000], [3, 7], [0, 2000], [1, 10], [0, 3000]];
  for (const newer of [false, true]) {
    const app = makeCore(t, { parvel: fakeParvel({ newer }) });
    app.parvel.emit('OnPeerAdd', { peer: BOB });
    sizes.forEach((size, file) => app.parvel.emit('OnReceiveFileInfo', { peer: BOB,
      fileInfo: offerOf(GUID(file + 1), `/home/b/./tree/f${file}`, String(size)) }));
    app.timers.runTimeouts();
    const offer = app.changes.filter((change) => change.type === 'offer' && change.what === 'offered').at(-1).offer;
    app.type(`/accept ${offer.id}`);
    const requested = new Map(app.calls('SendFileRequest').map(([, receiverPath, info]) => [info.mGuid, receiverPath]));
    assert.equal(requested.size, sizes.length);
    const held = sizes.map(() => 0);
    for (const [index, current] of events) {
      const file = offer.files[index];
      fs.writeFileSync(requested.get(file.guid), Buffer.alloc(current));
      app.parvel.emit('OnReceiveProgressFile', { peer: BOB, progress:
        { mGuid: file.guid, mType: 'RECEIVE', mCurrent: current, mTotal: file.size, mPercentage: (current / file.size) * 100 } });
      if (newer && current === file.size) {
        app.parvel.emit('OnTransferEnd', { peer: BOB, end:
          { mGuid: file.guid, mType: 'RECEIVE', mReason: 'COMPLETE', mVerification: 'UNVERIFIED', mMessage: '' } });
      }
      held[index] = current;
      assert.equal(offer.current, held.reduce((sum, bytes) => sum + bytes, 0), `newer ${newer}: after [${index}, ${current}]`);
      assert.equal(offer.state === Transfer.DONE, held.every((bytes, at) => bytes === sizes[at]), `newer ${newer}: done`);
    }
    assert.equal(offer.current, offer.size);
  }
});

test('READ goes out only for texts shown, and waits while either end is offline', (t) => {
  const app = makeCore(t);
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const text = (n) => app.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(n), mText: `t${n}`, mTimestamp: '1' } });
  // READs wait for a pause in the texts, then go out a few at a time.
  const reads = () => {
    app.tick(1000);
    app.timers.runTimeouts();
    return app.calls('UpdateMessageStatus').map(([, status]) => status.mGuid);
  };
  text(1);
  text(2);
  assert.equal(app.core.unreadCount(BOB.mIp), 2);
  app.core.markShown(BOB.mIp, [GUID(1)]);
  app.timers.runTimeouts();
  assert.deepEqual(app.calls('UpdateMessageStatus'), [], 'not while texts are coming in');
  assert.deepEqual(reads(), [GUID(1)], 'only what was shown');
  assert.equal(app.core.unreadCount(BOB.mIp), 1);

  app.type('/offline');
  app.core.markShown(BOB.mIp, [GUID(2)]);
  assert.deepEqual(reads(), [GUID(1)], 'offline: no READ');
  assert.equal(app.core.unreadCount(BOB.mIp), 0, 'but it was seen');
  app.type('/online');
  assert.deepEqual(reads(), [GUID(1), GUID(2)]);

  app.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  app.parvel.emit('OnReceiveText', { peer: { ...BOB, mOnline: false }, text: { mGuid: GUID(3), mText: 't3', mTimestamp: '1' } });
  app.core.markShown(BOB.mIp, [GUID(3), GUID(3)]);
  assert.deepEqual(reads(), [GUID(1), GUID(2)], 'the peer is offline');
  app.parvel.emit('OnPeerUpdate', { peer: BOB });
  assert.deepEqual(reads(), [GUID(1), GUID(2), GUID(3)], 'once, when it is back');
  assert.equal(app.core.history.find(BOB.mIp, GUID(3)).status, Delivery.READ);
  // A text that arrives twice is shown once.
  text(3);
  assert.equal(app.core.conversation(BOB.mIp).length, 3);
});

test('a text or offer that could not be delivered waits in the queue in place, and /retry sends it now', (t) => {
  const app = makeCore(t);
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const file = path.join(app.folder, 'note.txt');
  fs.writeFileSync(file, 'note');
  app.type('/chat bob');
  app.type('hello?');
  app.type(`/send-file ${file}`);
  const [textGuid, fileGuid] = [GUID(1), GUID(2)];
  const marks = [];
  app.core.on((change) => {
    if (change.type === 'entry' && !change.added && change.entry.kind === 'text') {
      marks.push([change.previous, change.entry.status]);
    }
  });
  for (const [guid, type] of [[textGuid, 'SENT'], [textGuid, 'FAILED'], [fileGuid, 'FAILED']]) {
    app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: guid, mType: type } });
  }
  assert.deepEqual(marks, [['SENDING', 'SENT'], ['SENT', 'QUEUED']]);
  assert.equal(app.core.transfers.offers.get(1).state, Transfer.QUEUED);

  // An engine that cannot send a message again gives it a new GUID; the
  // entry keeps its place. The offer follows once the text got through.
  app.type('/retry');
  assert.deepEqual(app.calls('SendText'), [[BOB.mIp, 'hello?'], [BOB.mIp, 'hello?']]);
  assert.deepEqual(app.calls('SendFileInfo'), [[BOB.mIp, file]]);
  app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(3), mType: 'SENT' } });
  assert.deepEqual(app.calls('SendFileInfo'), [[BOB.mIp, file], [BOB.mIp, file]]);
  const entries = app.core.conversation(BOB.mIp);
  assert.deepEqual(entries.map((entry) => [entry.guid, entry.status]), [[GUID(3), Delivery.SENT], [GUID(4), Delivery.SENDING]],
    'sent again in place, not doubled');
  assert.equal(app.core.transfers.offers.get(1).state, Transfer.OFFERED);
  assert.deepEqual(app.notices('retried').map(({ texts: count, offers }) => [count, offers]), [[1, 1]]);
  app.type('/retry');
  assert.match(app.notices('error').at(-1).message, /nothing failed in this chat/);
});

test('/chat finds a peer by number, address or name; text typed with no chat open is kept', (t) => {
  const app = makeCore(t);
  for (const [ip, name] of [['10.1.0.2', 'bob'], ['10.1.0.3', 'Bobby'], ['10.1.0.4', 'Alice Smith']]) {
    app.parvel.emit('OnPeerAdd', { peer: { ...BOB, mIp: ip, mName: name } });
  }
  assert.deepEqual(app.type('hello'), { ok: false, keepInput: true });
  assert.deepEqual(app.calls('SendText'), []);
  const cases = [
    ['/chat 2', '10.1.0.3'], ['/chat 10.1.0.4', '10.1.0.4'], ['/chat 10.9.9.9', '10.9.9.9'], ['/chat BOB', '10.1.0.2'],
    ['/chat alice s', '10.1.0.4'], ['/chat bo', /'bo' names 2 peers: 1, 2/], ['/chat 7', /no peer '7'/], ['/chat zed', /no peer 'zed'/],
  ];
  for (const [line, expected] of cases) {
    app.core.current = null;
    const result = app.type(line);
    if (typeof expected === 'string') {
      assert.equal(app.core.current, expected, line);
    } else {
      assert.equal(result.ok, false, line);
      assert.match(app.notices('error').at(-1).message, expected, line);
    }
  }
  app.type('/help');
  app.type('/history 5');
  assert.deepEqual(app.face.shown, ['help'], 'no history without a chat');
});

test('at the start: a damaged history, an unusable downloads folder and cut-short downloads are each told once', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-core-'));
  // One run accepts a download, and ends before it is complete.
  {
    const app = makeCore({ after: () => {} }, { folder });
    app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(5), '/x/movie.mkv', '1000') });
    app.type('/accept 1');
    app.core.stop();
  }
  const database = path.join(folder, 'data', 'history');
  const bytes = fs.readFileSync(database);
  bytes[bytes.length - 3] ^= 0xff;
  fs.writeFileSync(database, bytes);
  const blocked = path.join(folder, 'not-a-folder');
  fs.writeFileSync(blocked, '');
  const app = makeCore(t, { folder, downloads: blocked });
  assert.deepEqual(app.changes, [], 'nothing before the face asks');
  app.core.reportStart();
  assert.deepEqual(app.changes.map((change) => change.notice.kind), ['history-damaged', 'downloads-unusable', 'restored']);
  assert.equal(app.notices('restored')[0].offers[0].files[0].name, 'movie.mkv');
  assert.equal(app.notices('downloads-unusable')[0].reason, 'it is not a folder');
  assert.ok(fs.existsSync(app.notices('history-damaged')[0].copy));
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(6), '/x/other.bin') });
  app.type('/accept 2');
  assert.match(app.notices('error').at(-1).message, /cannot save into .*not-a-folder: it is not a folder/);
});
