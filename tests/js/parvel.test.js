'use strict';
// "ReactNativeParvelModule" through the real addon. Creating the module builds
// an engine, which binds the fixed ports 32404-32406: every case runs its
// engines in network namespaces of its own (needs root).

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { addonFile, launcher, fixtures } = require('./support.js');

const skip = netns.unavailableReason() || false;
const moduleScript = path.join(fixtures, 'parvel-module.js');
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DECIMAL = /^(0|[1-9][0-9]*)$/;
const EVENTS = ['OnChangeMessageStatus', 'OnError', 'OnPeerAdd', 'OnPeerUpdate', 'OnReceiveFileInfo',
  'OnReceiveProgressFile', 'OnReceiveText', 'OnSendFileInfo', 'OnSendProgressFile', 'OnSendText', 'OnTransferEnd'];
const METHODS = ['AddCandidate', 'Broadcast', 'CancelFileTransfer', 'DeclineFileInfo', 'GetFileModified', 'GetNICs',
  'GetPeerSelf', 'RefreshPeerStatus', 'ResendFileInfo', 'ResendText', 'SendFileInfo', 'SendFileRequest', 'SendText',
  'ServeFileInfo', 'SetName', 'SetOnline', 'Start', 'Stop', 'UpdateMessageStatus'];
// Encryption: this machine's key, the peers' keys, and a key that changed.
const SECURITY = ['ForgetPeer', 'GetCodeOfFingerprint', 'GetFingerprint', 'GetFingerprintCode', 'GetPeerSecurity', 'MarkPeerVerified',
  'OnPeerIdentityChanged'];

function network(t, count) {
  const created = netns.create(count);
  t.after(() => created.remove());
  return created;
}

// Collects the JSON lines a child prints; waitFor resolves with the first
// line that satisfies the predicate, or rejects at the deadline.
function lines(child) {
  const seen = [];
  const waiters = [];
  let buffer = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let end;
    while ((end = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      seen.push(line.startsWith('{') ? JSON.parse(line) : line);
      for (const waiter of [...waiters]) {
        waiter.check();
      }
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return {
    seen,
    exited,
    stderr: () => stderr,
    waitFor(predicate, what, timeoutMs = 120000) {
      return new Promise((resolve, reject) => {
        const waiter = {
          check() {
            const found = seen.find(predicate);
            if (found !== undefined) {
              clearTimeout(waiter.timer);
              waiters.splice(waiters.indexOf(waiter), 1);
              resolve(found);
            }
          },
        };
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`timed out waiting for ${what}; seen:\n${seen.map(JSON.stringify).join('\n')}\n${stderr}`));
        }, timeoutMs);
        waiters.push(waiter);
        waiter.check();
      });
    },
  };
}

async function exitOf(output, timeoutMs = 60000) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no exit within ${timeoutMs} ms\n${output.stderr()}`)), timeoutMs);
  });
  try {
    return await Promise.race([output.exited, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

test('every method: results, argument checks, and the events that calls raise', { skip }, async (t) => {
  const result = await network(t, 1).spawn(0, [moduleScript, addonFile, 'calls']);
  assert.equal(result.code, 0, result.stderr);
  const observed = JSON.parse(result.stdout);

  assert.deepEqual(observed.keys, [...METHODS, ...EVENTS, ...SECURITY].sort());
  // Any key's code, as this machine's own is given: six groups of five digits, the first from 0x0000000a.
  assert.deepEqual(observed.codes, ['00010 67295 67295 67295 67295 67295', '']);
  assert.deepEqual(observed.nics, [{ mIp: '127.0.0.1', mMask: '255.0.0.0', mName: 'lo' }]);
  assert.deepEqual(observed.selfKeys, ['mIp', 'mName', 'mOnline', 'mOs', 'mFingerprint', 'mAddresses']);
  assert.equal(observed.self.mFingerprint, null);
  assert.deepEqual(observed.self.mAddresses, ['127.0.0.1']);
  assert.equal(observed.self.mIp, '127.0.0.1');
  assert.equal(observed.self.mOnline, true);
  assert.deepEqual(observed.selfChanged, { ...observed.self, mName: 'Renamed', mOnline: false });

  assert.deepEqual(observed.textKeys, ['mGuid', 'mText', 'mTimestamp']);
  assert.match(observed.text.mGuid, GUID);
  assert.equal(observed.text.mText, 'hello {}');
  assert.match(observed.text.mTimestamp, DECIMAL);
  assert.deepEqual(observed.fileInfoKeys, ['mGuid', 'mPath', 'mSize', 'mTimestamp', 'mChecksum']);
  assert.match(observed.fileInfo.mGuid, GUID);
  assert.notEqual(observed.fileInfo.mGuid, observed.text.mGuid);
  assert.match(observed.fileInfo.mPath, /offer\.bin$/);
  assert.equal(observed.fileInfo.mSize, '12345');
  assert.match(observed.fileInfo.mTimestamp, DECIMAL);
  assert.equal(observed.fileInfo.mChecksum, null);
  assert.equal(observed.missingFileInfo.mSize, '0');

  for (const [method, outcome] of Object.entries(observed.returns)) {
    if (method !== 'AddCandidateBad') {
      assert.deepEqual(outcome, { value: 'undefined' }, method);
    }
  }
  assert.ok(observed.returns.AddCandidateBad.error.startsWith('Error: '), observed.returns.AddCandidateBad.error);

  const missing = (position) => ({ error: `Error: Expected argument in position ${position} to be passed` });
  const kind = (actual, expected) => ({ error: `TypeError: Value is ${actual}, expected ${expected}` });
  assert.deepEqual(observed.errors, {
    AddCandidate: missing(0),
    AddCandidateKind: kind('a number', 'a string'),
    RefreshPeerStatus: missing(0),
    RefreshPeerStatusKind: kind('a string', 'an object'),
    RefreshPeerStatusLinux: { error: 'Error: Invalid stringified type!' },
    RefreshPeerStatusEmptyOs: { error: 'Error: Stringified type cannot be empty!' },
    SetName: missing(0),
    SetOnline: missing(0),
    SetOnlineKind: kind('a number', 'a boolean'),
    SendText0: missing(0),
    SendText1: missing(1),
    SendTextKind: kind('a number', 'a string'),
    SendFileInfo1: missing(1),
    SendFileInfoNul: { error: `Error: The path "${observed.fileInfo.mPath}\\x00.png" holds a NUL character!` },
    SendFileRequest2: missing(2),
    SendFileRequestKind: kind('a string', 'an object'),
    SendFileRequestSize: { error: 'Error: stoull' },
    SendFileRequestNul: { error: 'Error: The receiver path "/tmp/x\\x00y" holds a NUL character!' },
    CancelFileTransfer: missing(0),
    CancelFileTransferKind: kind('null', 'a string'),
    CancelFileTransferText: { error: 'Error: The text "not a guid" is not a GUID!' },
    UpdateMessageStatus1: missing(1),
    UpdateMessageStatusType: { error: 'Error: Invalid stringified type!' },
  });

  // Raised inside the calls, delivered after them, in the order raised.
  assert.equal(observed.eventsDuringCalls, 0);
  // A peer that does not encrypt: known by its address alone.
  const peer = { mIp: '127.0.0.7', mName: 'Neighbour', mOnline: true, mOs: 'MAC', mFingerprint: null,
    mAddresses: ['127.0.0.7'] };
  assert.deepEqual(observed.events, [
    { name: 'OnPeerAdd', event: { peer }, keys: ['peer'] },
    { name: 'OnError', event: { error: { mMessage: "The candidate with the IP '10.9.9.9' is from another subnetwork!", mCode: '' } },
      keys: ['error'] },
    { name: 'OnPeerUpdate', event: { peer: { ...peer, mName: 'Neighbour renamed', mOnline: false } }, keys: ['peer'] },
  ]);
});

test('"Start" keeps the process alive until "Stop"; a second "Start" changes nothing', { skip }, async (t) => {
  const child = network(t, 1).start(0, [moduleScript, addonFile, 'held']);
  const output = lines(child);
  await output.waitFor((line) => line === 'started', '"started"');
  // With no JavaScript work left, only the running engine keeps the process.
  child.kill('SIGUSR2');
  assert.deepEqual(await exitOf(output), { code: 0, signal: null }, output.stderr());
  assert.deepEqual(output.seen, ['started', 'stopped']);
});

test('"Stop" before "Start" leaves the engine inert, and the process ends by itself', { skip }, async (t) => {
  const result = await network(t, 1).spawn(0, [moduleScript, addonFile, 'stop-first']);
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'stopped before start\nstarted after stop\nended\n');
});

test('shutting the host down with the engine running stops it and lets the process end', { skip }, async (t) => {
  const result = await network(t, 1).spawn(0, [moduleScript, addonFile, 'shutdown']);
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stdout, 'started\nshut down\nended\n');
});

test('a second engine in the same network cannot be built: the module is not created', { skip }, async (t) => {
  const namespace = network(t, 1);
  const first = lines(namespace.start(0, [moduleScript, addonFile, 'held']));
  await first.waitFor((line) => line === 'started', '"started"');
  const second = await namespace.spawn(0, ['-e', `
    const { TurboModuleRegistry } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'host.js'))})
      .install(${JSON.stringify(addonFile)});
    try { TurboModuleRegistry.getEnforcing('ReactNativeParvelModule'); console.log('created'); }
    catch (error) { console.log(error.message); }
    console.log(TurboModuleRegistry.get('ReactNativeStorageModule') !== null);`]);
  assert.equal(second.code, 0, second.stderr);
  assert.match(second.stdout, /^bind: Address already in use\ntrue\n$/);
});

test('two launchers in two networks find each other and exchange a text, its statuses and a file',
  { skip }, async (t) => {
    const pair = network(t, 2);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-exchange-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const offered = path.join(folder, 'offer.bin');
    const contents = crypto.randomBytes(5 * 1024 * 1024 + 3);
    fs.writeFileSync(offered, contents);
    fs.mkdirSync(path.join(folder, 'in'));
    const received = path.join(folder, 'in', 'received.bin');

    const bundle = path.join(fixtures, 'exchange.jsbundle');
    const [sender, receiver] = ['sender', 'receiver'].map((role, index) => {
      const child = pair.start(index, [launcher, '--bundle', bundle], {
        env: {
          PARVEL_ADDON: addonFile, PARVEL_ROLE: role, PARVEL_PEER: pair.addresses[1 - index], PARVEL_FILE: offered,
          PARVEL_FOLDER: path.join(folder, 'in'),
        },
      });
      return { child, output: lines(child) };
    });
    const [senderAddress, receiverAddress] = pair.addresses;

    await sender.output.waitFor((line) => line.finished === 'sender', 'the sender to finish');
    await receiver.output.waitFor((line) => line.finished === 'receiver', 'the receiver to finish');
    for (const side of [sender, receiver]) {
      side.child.kill('SIGUSR2');
    }
    for (const side of [sender, receiver]) {
      assert.deepEqual(await exitOf(side.output), { code: 0, signal: null }, side.output.stderr());
    }
    assert.ok(contents.equals(fs.readFileSync(received)), 'the file arrived whole');

    const events = (side, name) => side.output.seen.filter((line) => line.event === name).map((line) => line.payload);
    // The text that went through: an earlier one may have been refused by a receiver that did not know the
    // sender yet, and sent again.
    const text = sender.output.seen.filter((line) => line.sent).at(-1).sent;
    const fileInfo = sender.output.seen.find((line) => line.offered).offered;
    const statuses = (side, guid) => events(side, 'OnChangeMessageStatus')
      .filter((event) => event.status.mGuid === guid).map((event) => event.status.mType);

    // The sender's view.
    const [found] = events(sender, 'OnPeerAdd');
    assert.deepEqual(Object.keys(found), ['peer']);
    assert.deepEqual(Object.keys(found.peer), ['mIp', 'mName', 'mOnline', 'mOs', 'mFingerprint', 'mAddresses']);
    assert.deepEqual(found.peer.mAddresses, [receiverAddress]);
    assert.equal(found.peer.mIp, receiverAddress);
    const [sentText] = events(sender, 'OnSendText');
    assert.deepEqual(Object.keys(sentText), ['peer', 'text']);
    assert.deepEqual(sentText.text, text);
    assert.equal(sentText.peer.mIp, receiverAddress);
    for (const status of ['SENT', 'DELIVERED', 'READ']) {
      assert.ok(statuses(sender, text.mGuid).includes(status), `${status} in ${statuses(sender, text.mGuid)}`);
    }
    const [sentFileInfo] = events(sender, 'OnSendFileInfo');
    assert.deepEqual(Object.keys(sentFileInfo), ['peer', 'fileInfo']);
    // SendFileInfo answers before the file is hashed; the announcement goes out with its checksum.
    assert.equal(fileInfo.mChecksum, null);
    assert.match(sentFileInfo.fileInfo.mChecksum, DECIMAL);
    assert.deepEqual({ ...sentFileInfo.fileInfo, mChecksum: null }, fileInfo);
    assert.equal(fileInfo.mSize, String(contents.length));
    const hashing = events(sender, 'OnSendProgressFile').filter((event) => event.progress.mType === 'CHECKSUM');
    assert.ok(hashing.length >= 1, 'the sender reports its hashing');
    assert.equal(hashing.at(-1).progress.mCurrent, contents.length);
    const sendProgress = events(sender, 'OnSendProgressFile').filter((event) => event.progress.mType !== 'CHECKSUM');
    assert.deepEqual(Object.keys(sendProgress[0]), ['peer', 'progress']);
    assert.deepEqual(Object.keys(sendProgress[0].progress), ['mGuid', 'mType', 'mCurrent', 'mTotal', 'mPercentage']);

    // The receiver's view.
    assert.equal(events(receiver, 'OnPeerAdd')[0].peer.mIp, senderAddress);
    const [receivedText] = events(receiver, 'OnReceiveText');
    assert.deepEqual(Object.keys(receivedText), ['peer', 'text']);
    assert.deepEqual(receivedText.text, text);
    assert.equal(receivedText.peer.mIp, senderAddress);
    const [receivedFileInfo] = events(receiver, 'OnReceiveFileInfo');
    assert.deepEqual(Object.keys(receivedFileInfo), ['peer', 'fileInfo']);
    assert.deepEqual(receivedFileInfo.fileInfo, sentFileInfo.fileInfo);
    const receiveProgress = events(receiver, 'OnReceiveProgressFile');

    for (const [progress, type] of [[sendProgress, 'SEND'], [receiveProgress, 'RECEIVE']]) {
      assert.ok(progress.length >= 2, `${type}: a file of several chunks reports several times`);
      let previous = 0;
      for (const { progress: step } of progress) {
        assert.equal(step.mGuid, fileInfo.mGuid);
        assert.equal(step.mType, type);
        assert.equal(step.mTotal, contents.length);
        assert.equal(typeof step.mPercentage, 'number');
        assert.ok(step.mCurrent > previous, `${type}: ${step.mCurrent} after ${previous}`);
        previous = step.mCurrent;
      }
      assert.equal(progress.at(-1).progress.mCurrent, contents.length);
      assert.equal(progress.at(-1).progress.mPercentage, 100);
    }
    for (const side of [sender, receiver]) {
      assert.deepEqual(events(side, 'OnError'), []);
    }
  });
