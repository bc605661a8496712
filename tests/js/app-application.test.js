'use strict';
// The core with the line mode on it, against stand-ins for the two modules:
// what the lines say for events, what the commands call, what survives a
// restart.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const { Core } = require('../../app/src/core/core.js');
const { LineFace } = require('../../app/src/terminal/lines.js');

const { GUID, BOB, fakeParvel, realStorage } = require('./app-fakes.js');

function launch(t, { folder, parvel = fakeParvel(), terminal = false, bell = true }) {
  const input = new PassThrough();
  const output = new PassThrough();
  output.isTTY = terminal;
  let shown = '';
  output.on('data', (chunk) => { shown += chunk; });
  let now = 0;
  const clock = () => (now += 2000);
  const core = new Core({
    parvel, storage: realStorage(), now: clock,
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null },
  });
  const application = new LineFace({ core, input, output, now: clock, bell });
  application.start();
  t.after(() => application.quit());
  return {
    parvel,
    core,
    application,
    screen: () => shown,
    // Lines are handled as they are read; this waits for readline to pass them on.
    async type(...lines) {
      for (const line of lines) {
        input.write(`${line}\n`);
        await new Promise((resolve) => setImmediate(resolve));
      }
    },
  };
}

function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-application-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

test('peers, texts and their states, read marks, and hostile text shown inert', async (t) => {
  const folder = tempFolder(t);
  const app = launch(t, { folder });
  assert.match(app.screen(), /This machine: me-box, online; addresses: 10\.1\.0\.1 \(eth0\)/);
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.parvel.emit('OnPeerAdd', { peer: { ...BOB, mIp: '10.1.0.3', mName: 'eve\u001b]0;x\u0007', mOnline: false } });
  assert.match(app.screen(), /\+ peer 1: bob at 10\.1\.0\.2, online\n\+ peer 2: eve\u241b\]0;x\u2407 at 10\.1\.0\.3, offline\n/);

  await app.type('no chat yet', '/chat 1', 'hello bob');
  assert.match(app.screen(), /! no chat open: \/chat N picks a peer/);
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'SendText'), [['SendText', '10.1.0.2', 'hello bob']]);
  for (const type of ['SENT', 'DELIVERED', 'SENT', 'READ']) {
    app.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(1), mType: type } });
  }
  const states = app.screen().match(/~ \w+: "hello bob" to bob/g);
  assert.deepEqual(states, ['~ sent: "hello bob" to bob', '~ delivered: "hello bob" to bob', '~ read: "hello bob" to bob']);

  // A text in the open chat is read at once; one elsewhere waits for /chat.
  app.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(50), mText: 'hi\u001b[2J\u009b1;1H', mTimestamp: '1' } });
  const eve = { ...BOB, mIp: '10.1.0.3', mName: 'eve', mOnline: true };
  app.parvel.emit('OnReceiveText', { peer: eve, text: { mGuid: GUID(51), mText: 'psst', mTimestamp: '1' } });
  assert.match(app.screen(), /bob: hi\u241b\[2J<U\+009B>1;1H\n/);
  assert.match(app.screen(), /eve: psst {2}\(peer 2: \/chat 2\)/);
  assert.doesNotMatch(app.screen(), /\u001b\[2J|\u009b/);
  const reads = () => app.parvel.calls.filter(([name]) => name === 'UpdateMessageStatus');
  assert.deepEqual(reads(), [['UpdateMessageStatus', '10.1.0.2', { mGuid: GUID(50), mType: 'READ' }]]);
  await app.type('/chat 2', '/chat 2');
  assert.deepEqual(reads().slice(1), [['UpdateMessageStatus', '10.1.0.3', { mGuid: GUID(51), mType: 'READ' }]], 'once only');

  await app.type('/name New Name', '/offline', '/online', '/add 192.168.9.9', '/add 300.1.1.1', '/discover', '/accept 9', '/bogus');
  assert.deepEqual(app.parvel.calls.filter(([name]) => ['SetName', 'SetOnline', 'AddCandidate', 'Broadcast'].includes(name)),
    [['SetName', 'New Name'], ['SetOnline', false], ['SetOnline', true], ['AddCandidate', '192.168.9.9'], ['Broadcast']]);
  assert.match(app.screen(), /! '300\.1\.1\.1' is not an IPv4 address/);
  assert.match(app.screen(), /! no file 9 \(see \/transfers\)/);
  assert.match(app.screen(), /! unknown command '\/bogus' \(try \/help\)/);

  app.parvel.emit('OnError', { error: { mMessage: 'The candidate\u001b[31m is from another subnetwork!' } });
  assert.match(app.screen(), /! The candidate\u241b\[31m is from another subnetwork!/);
  await app.type('/quit');
  assert.deepEqual(app.parvel.calls.at(-1), ['Stop']);
  assert.match(app.screen(), /parvel stopped\.\n$/);
});

test('file offers: a safe free name, progress, and resume after a restart that cut the download short', async (t) => {
  const folder = tempFolder(t);
  const downloads = path.join(folder, 'downloads');
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(downloads, 'passwd'), 'taken');
  const offer = { mGuid: GUID(70), mPath: '../../etc/passwd', mSize: '4096', mTimestamp: '1', mChecksum: null };

  const first = launch(t, { folder });
  first.parvel.emit('OnPeerAdd', { peer: BOB });
  first.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offer });
  assert.match(first.screen(), /\? file 1 offered by bob \(10\.1\.0\.2\): passwd \(4\.0 KiB\): \/accept 1 or \/decline 1/);
  await first.type('/accept 1');
  // Written beside its final name until it is whole.
  const target = path.join(downloads, 'passwd (1)');
  const part = `${target}.part`;
  assert.deepEqual(first.parvel.calls.at(-1), ['SendFileRequest', '10.1.0.2', part, offer]);
  assert.equal(fs.readFileSync(path.join(downloads, 'passwd'), 'utf8'), 'taken');
  first.parvel.emit('OnReceiveProgressFile',
    { peer: BOB, progress: { mGuid: GUID(70), mType: 'RECEIVE', mCurrent: 1024, mTotal: 4096, mPercentage: 25 } });
  assert.match(first.screen(), /= file 1 receiving from bob: passwd \[#####-+\] 25% 1\.0 KiB\/4\.0 KiB/);
  await first.type('/accept 1');
  assert.match(first.screen(), /! file 1 is not an offer waiting for an answer \(it is receiving\)/);
  await first.type('/quit');

  // The next run offers to resume the same file.
  fs.writeFileSync(part, Buffer.alloc(1024));
  const second = launch(t, { folder });
  await second.type('/transfers', '/resume 1');
  assert.match(second.screen(), /file 1 from 10\.1\.0\.2: passwd \(4\.0 KiB\) interrupted -> .*passwd \(1\)/);
  assert.match(second.screen(), /< file 1 resuming at 1\.0 KiB into .*passwd \(1\)/);
  assert.deepEqual(second.parvel.calls.at(-1), ['SendFileRequest', '10.1.0.2', part, offer]);
  second.parvel.emit('OnReceiveProgressFile',
    { peer: BOB, progress: { mGuid: GUID(70), mType: 'RECEIVE', mCurrent: 4096, mTotal: 4096, mPercentage: 100 } });
  assert.match(second.screen(), /= file 1 received from bob: passwd \[#{20}\] 100% 4\.0 KiB\/4\.0 KiB · unverified\n= file 1 saved to .*passwd \(1\)\n/);
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['passwd', 'passwd (1)']);
  await second.type('/resume 1', '/quit');
  assert.match(second.screen(), /! file 1 cannot be resumed \(it is done\)/);

  // A finished download is not offered again.
  const third = launch(t, { folder });
  await third.type('/transfers');
  assert.match(third.screen(), /No file offers or transfers\./);
});

test('an empty file offered is complete once accepted: nothing is asked of the sender', async (t) => {
  const folder = tempFolder(t);
  const offer = { mGuid: GUID(71), mPath: 'empty.txt', mSize: '0', mTimestamp: '1', mChecksum: null };
  const app = launch(t, { folder });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offer });
  await app.type('/accept 1', '/transfers', '/quit');
  assert.deepEqual(app.parvel.calls.filter(([name]) => name === 'SendFileRequest'), []);
  assert.match(app.screen(), /= file 1 received from bob: empty\.txt \[#{20}\] 100% 0 B\/0 B · unverified\n= file 1 saved to .*empty\.txt\n/);
  assert.match(app.screen(), /file 1 from bob \(10\.1\.0\.2\): empty\.txt \(0 B\) done/);
  assert.equal(fs.readFileSync(path.join(folder, 'downloads', 'empty.txt'), 'utf8'), '');

  const next = launch(t, { folder });
  await next.type('/transfers');
  assert.match(next.screen(), /No file offers or transfers\./);
});

test('a transfer that stopped moving is pointed out once, and again after a resume', async (t) => {
  const folder = tempFolder(t);
  const offer = { mGuid: GUID(72), mPath: 'big.iso', mSize: '8192', mTimestamp: '1', mChecksum: null };
  const progress = (current) => ({ peer: BOB, progress: { mGuid: GUID(72), mType: 'RECEIVE', mCurrent: current, mTotal: 8192, mPercentage: current / 81.92 } });
  const stalls = (app) => app.screen().match(/x file 1 stalled: nothing moved for 10 s \(\/resume asks for it again, \/cancel stops it\)/g)?.length ?? 0;
  const app = launch(t, { folder });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offer });
  await app.type('/accept 1');
  // The stand-in clock moves 2 s on every reading.
  for (let check = 0; check < 4; ++check) {
    app.core.transfers.checkStalled();
    app.parvel.emit('OnReceiveProgressFile', progress(1024 * (check + 1)));
  }
  assert.equal(stalls(app), 0, 'progress keeps it moving');
  for (let check = 0; check < 10; ++check) {
    app.core.transfers.checkStalled();
  }
  assert.equal(stalls(app), 1);
  await app.type('/transfers');
  assert.match(app.screen(), /big\.iso \(8\.0 KiB\) receiving · stalled: nothing moved for a while/);
  await app.type('/resume 1');
  for (let check = 0; check < 10; ++check) {
    app.core.transfers.checkStalled();
  }
  assert.equal(stalls(app), 2);
  app.parvel.emit('OnReceiveProgressFile', progress(8192));
  assert.match(app.screen(), /= file 1 saved to /);
});

test('sending files: paths checked first; quoted, escaped and spaced paths; several files and folders as one offer', async (t) => {
  const folder = tempFolder(t);
  const app = launch(t, { folder });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const file = path.join(folder, 'a b.txt');
  fs.writeFileSync(file, 'x'.repeat(10));
  const photos = path.join(folder, 'photos');
  fs.mkdirSync(path.join(photos, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(photos, 'one.jpg'), '1');
  fs.writeFileSync(path.join(photos, 'sub', 'two.jpg'), '22');
  fs.symlinkSync('/etc/passwd', path.join(photos, 'link'));
  const sendFileInfos = () => app.parvel.calls.filter(([name]) => name === 'SendFileInfo').map(([, , announced]) => announced);

  await app.type('/send-file a', '/chat 1', `/send-file ${path.join(folder, 'missing')}`, `/send-file "${file}`);
  assert.match(app.screen(), /! no chat open: \/chat N picks a peer/);
  assert.match(app.screen(), /! cannot read '.*missing': no such file/);
  assert.match(app.screen(), /! a double quote is not closed/);
  assert.deepEqual(sendFileInfos(), []);

  // One file, however it is written, goes out under its own path.
  await app.type(`/send-file "${file}"`, `/send-file ${file}`, `/send-file ${file.replace(' ', '\\ ')}`);
  assert.deepEqual(sendFileInfos(), [file, file, file]);
  assert.match(app.screen(), /> file 1 offered to bob \(10\.1\.0\.2\): a b\.txt \(10 B\)/);

  // A folder and a glob: one offer each; the announced paths mark what the
  // receiver recreates; the symbolic link is not followed.
  await app.type(`/send-file ${photos}`, `/send-file ${path.join(photos, '*.jpg')} ${file.replace(' ', '\\ ')}`);
  assert.deepEqual(sendFileInfos().slice(3), [
    `${folder}/./photos/one.jpg`, `${folder}/./photos/sub/two.jpg`,
    `${photos}/./one.jpg`, `${folder}/./a b.txt`,
  ]);
  assert.match(app.screen(), /> file 4 offered to bob \(10\.1\.0\.2\): photos\/ \(2 files, 3 B\)/);
  assert.match(app.screen(), /> file 5 offered to bob \(10\.1\.0\.2\): 2 files \(2 files, 11 B\)/);
  await app.type(`/send-file ${path.join(photos, '*.png')}`);
  assert.match(app.screen(), /! no file matches '.*\*\.png'/);
  assert.deepEqual(app.application.complete(`/send-file ${path.join(folder, 'a ')}`)[0], [file]);
  assert.deepEqual(app.application.complete(`/send-file x ${path.join(folder, 'a')}`)[0], [file.replace(' ', '\\ ')]);
  assert.deepEqual(app.application.complete('/ac')[0], ['/accept ']);
  assert.deepEqual(app.application.complete('/chat b')[0], ['bob']);
});

test('only the texts on the screen are reported read', async (t) => {
  const folder = tempFolder(t);
  const app = launch(t, { folder });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  for (let n = 1; n <= 25; ++n) {
    app.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(n), mText: `text ${n}`, mTimestamp: '1' } });
  }
  const reads = () => app.parvel.calls.filter(([name]) => name === 'UpdateMessageStatus').map(([, , status]) => status.mGuid);
  assert.deepEqual(reads(), []);
  await app.type('/chat 1');
  assert.deepEqual(reads(), Array.from({ length: 20 }, (_, index) => GUID(index + 6)));
  await app.type('/history 25', '/history 25');
  assert.deepEqual(reads().slice(20), [1, 2, 3, 4, 5].map(GUID));
});

test('a text or offer from a chat that is not open rings the bell on a terminal, unless told not to', async (t) => {
  const bells = (app) => app.screen().split('\u0007').length - 1;
  const offer = { mGuid: GUID(80), mPath: 'x.bin', mSize: '1', mTimestamp: '1', mChecksum: null };
  const cases = [[{ terminal: true }, 2], [{ terminal: true, bell: false }, 0], [{ terminal: false }, 0]];
  for (const [options, expected] of cases) {
    const app = launch(t, { folder: tempFolder(t), ...options });
    app.parvel.emit('OnPeerAdd', { peer: BOB });
    app.parvel.emit('OnPeerAdd', { peer: { ...BOB, mIp: '10.1.0.3', mName: 'eve' } });
    await app.type('/chat 2');
    app.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(81), mText: 'ring', mTimestamp: '1' } });
    app.parvel.emit('OnReceiveText', { peer: { ...BOB, mIp: '10.1.0.3', mName: 'eve' }, text: { mGuid: GUID(82), mText: 'open chat', mTimestamp: '1' } });
    app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offer });
    assert.equal(bells(app), expected, JSON.stringify(options));
  }
});

test('Ctrl-C while a file is moving asks once, the second leaves', async (t) => {
  const app = launch(t, { folder: tempFolder(t) });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  app.application.rl.emit('SIGINT');
  assert.doesNotMatch(app.screen(), /A transfer is running/);
  assert.match(app.screen(), /parvel stopped\.\n$/, 'nothing moving: it leaves at once');

  const busy = launch(t, { folder: tempFolder(t) });
  busy.parvel.emit('OnPeerAdd', { peer: BOB });
  busy.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { mGuid: GUID(90), mPath: 'big', mSize: '100', mTimestamp: '1', mChecksum: null } });
  await busy.type('/accept 1');
  busy.application.rl.emit('SIGINT');
  assert.match(busy.screen(), /A transfer is running: press Ctrl-C again to stop it and leave/);
  assert.doesNotMatch(busy.screen(), /parvel stopped/);
  busy.application.rl.emit('SIGINT');
  assert.match(busy.screen(), /parvel stopped\.\n$/);
  assert.deepEqual(busy.parvel.calls.at(-1), ['Stop']);
});
