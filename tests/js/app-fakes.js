'use strict';
// Stand-ins for the engine module and the storage module, for the tests of
// the application core and its faces.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const EVENTS = ['OnSendText', 'OnSendFileInfo', 'OnSendProgressFile', 'OnReceiveText', 'OnReceiveFileInfo',
  'OnReceiveProgressFile', 'OnChangeMessageStatus', 'OnPeerAdd', 'OnPeerUpdate', 'OnError'];
const GUID = (n) => `00000000-0000-0000-0000-${String(n).padStart(12, '0')}`;
const BOB = { mIp: '10.1.0.2', mName: 'bob', mOnline: true, mOs: 'UNKNOWN' };

// The methods and the event of engines that send messages again, serve
// offers after a restart and tell how transfers end.
const NEWER_EVENTS = ['OnTransferEnd'];

// newer: an engine with those; without, one of before them.
function fakeParvel({ newer = false } = {}) {
  const calls = [];
  const events = newer ? [...EVENTS, ...NEWER_EVENTS] : EVENTS;
  const listeners = Object.fromEntries(events.map((name) => [name, new Set()]));
  let sequence = 0;
  const parvel = {
    calls,
    emit(name, payload) {
      for (const listener of listeners[name]) {
        listener(payload);
      }
    },
    Start: () => calls.push(['Start']),
    Stop: () => calls.push(['Stop']),
    GetNICs: () => [{ mIp: '10.1.0.1', mMask: '255.255.255.0', mName: 'eth0' }],
    GetPeerSelf: () => ({ mIp: '10.1.0.1', mName: 'me-box', mOnline: true, mOs: 'UNKNOWN' }),
    SendText: (ip, text) => {
      calls.push(['SendText', ip, text]);
      return { mGuid: GUID(++sequence), mText: text, mTimestamp: '1700000000000' };
    },
    SendFileInfo: (ip, file) => {
      calls.push(['SendFileInfo', ip, file]);
      return { mGuid: GUID(++sequence), mPath: file, mSize: String(fs.statSync(file).size), mTimestamp: '1', mChecksum: null };
    },
    SendFileRequest: (...args) => calls.push(['SendFileRequest', ...args]),
    CancelFileTransfer: (guid) => calls.push(['CancelFileTransfer', guid]),
    UpdateMessageStatus: (ip, status) => calls.push(['UpdateMessageStatus', ip, status]),
    AddCandidate: (ip) => calls.push(['AddCandidate', ip]),
    Broadcast: () => calls.push(['Broadcast']),
    SetName: (name) => calls.push(['SetName', name]),
    SetOnline: (online) => calls.push(['SetOnline', online]),
  };
  if (newer) {
    const modified = (file) => String(Math.floor(fs.statSync(file).mtimeMs));
    // As the engine checks a file before it serves it again.
    const check = (fileInfo, since) => {
      const file = String(fileInfo.mPath).replace('/./', '/');
      if (!fs.existsSync(file) || modified(file) !== since || String(fs.statSync(file).size) !== fileInfo.mSize) {
        throw new Error(`The file '${file}' changed since it was offered!`);
      }
    };
    Object.assign(parvel, {
      GetFileModified: (file) => modified(file),
      ServeFileInfo: (ip, fileInfo, since) => {
        check(fileInfo, since);
        calls.push(['ServeFileInfo', ip, fileInfo, since]);
      },
      ResendFileInfo: (ip, fileInfo, since) => {
        check(fileInfo, since);
        calls.push(['ResendFileInfo', ip, fileInfo, since]);
      },
      ResendText: (ip, text) => calls.push(['ResendText', ip, text]),
      DeclineFileInfo: (ip, guid) => calls.push(['DeclineFileInfo', ip, guid]),
    });
  }
  for (const name of events) {
    parvel[name] = (listener) => {
      listeners[name].add(listener);
      return { remove: () => listeners[name].delete(listener) };
    };
  }
  return parvel;
}

// The fake engine with the security calls: bob's state as the test sets it.
function securingParvel() {
  const parvel = fakeParvel();
  const states = new Map();
  const identityListeners = new Set();
  Object.assign(parvel, {
    states,
    GetFingerprintCode: () => '11111 22222 33333 44444 55555 66666',
    GetCodeOfFingerprint: (fingerprint) => (/^c{64}$/.test(fingerprint) ? '24680 13579 97531 86420 11223 44556' : ''),
    GetPeerSecurity: (ip) => states.get(ip) ?? { mIp: ip, mEncrypted: false, mVerified: false, mFingerprint: '', mCode: '' },
    MarkPeerVerified: (ip) => {
      parvel.calls.push(['MarkPeerVerified', ip]);
      states.set(ip, { ...states.get(ip), mVerified: true });
      return true;
    },
    ForgetPeer: (ip) => {
      parvel.calls.push(['ForgetPeer', ip]);
      return states.delete(ip);
    },
    OnPeerIdentityChanged: (listener) => {
      identityListeners.add(listener);
      return { remove: () => identityListeners.delete(listener) };
    },
    changeIdentity: (event) => identityListeners.forEach((listener) => listener(event)),
  });
  return parvel;
}

// The real storage module: what the history writes is what a later run reads.
function realStorage() {
  const host = require('../../lib/host.js');
  const { addonFile } = require('./support.js');
  return host.install(addonFile).TurboModuleRegistry.getEnforcing('ReactNativeStorageModule');
}

// Timers that run only when told to.
function manualTimers() {
  const pending = new Set();
  const add = (callback) => {
    const timer = { callback };
    pending.add(timer);
    return timer;
  };
  return {
    setTimeout: add,
    setInterval: add,
    clearTimeout: (timer) => pending.delete(timer),
    clearInterval: (timer) => pending.delete(timer),
    runTimeouts() {
      for (const timer of [...pending]) {
        pending.delete(timer);
        timer.callback();
      }
    },
  };
}

// A face that records what it was asked to show.
function recordingFace() {
  const shown = [];
  return { shown, showHelp: () => shown.push('help'), showPeers: () => shown.push('peers'),
    showTransfers: () => shown.push('transfers'), showHistory: (count) => shown.push(['history', count]), quit: () => shown.push('quit') };
}

function makeCore(t, { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-core-')), parvel = fakeParvel(), downloads } = {}) {
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const timers = manualTimers();
  let now = 1000;
  const { Core } = require('../../app/src/core/core.js');
  const core = new Core({
    parvel, storage: realStorage(), timers, now: () => now,
    options: { data: path.join(folder, 'data'), downloads: downloads ?? path.join(folder, 'downloads'), name: null },
  });
  const changes = [];
  core.on((change) => changes.push(change));
  const face = recordingFace();
  core.start();
  t.after(() => core.stop());
  return {
    core, parvel, timers, folder, changes, face,
    type: (line) => core.execute(line, face),
    tick: (ms) => { now += ms; },
    notices: (kind) => changes.filter((change) => change.type === 'notice' && change.notice.kind === kind).map((change) => change.notice),
    calls: (name) => parvel.calls.filter(([called]) => called === name).map(([, ...args]) => args),
  };
}

const offerOf = (guid, senderPath, size = '10') => ({ mGuid: guid, mPath: senderPath, mSize: size, mTimestamp: '1', mChecksum: null });

module.exports = { EVENTS, GUID, BOB, fakeParvel, securingParvel, realStorage, manualTimers, recordingFace, makeCore, offerOf };

