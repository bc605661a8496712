'use strict';
// Stand-ins for the engine module and the storage module, for the tests of
// the application core and its faces.

const fs = require('node:fs');

const EVENTS = ['OnSendText', 'OnSendFileInfo', 'OnSendProgressFile', 'OnReceiveText', 'OnReceiveFileInfo',
  'OnReceiveProgressFile', 'OnChangeMessageStatus', 'OnPeerAdd', 'OnPeerUpdate', 'OnError'];
const GUID = (n) => `00000000-0000-0000-0000-${String(n).padStart(12, '0')}`;
const BOB = { mIp: '10.1.0.2', mName: 'bob', mOnline: true, mOs: 'UNKNOWN' };

function fakeParvel() {
  const calls = [];
  const listeners = Object.fromEntries(EVENTS.map((name) => [name, new Set()]));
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
  for (const name of EVENTS) {
    parvel[name] = (listener) => {
      listeners[name].add(listener);
      return { remove: () => listeners[name].delete(listener) };
    };
  }
  return parvel;
}

// The real storage module: what the history writes is what a later run reads.
function realStorage() {
  const host = require('../../lib/host.js');
  const { addonFile } = require('./support.js');
  return host.install(addonFile).TurboModuleRegistry.getEnforcing('ReactNativeStorageModule');
}

module.exports = { EVENTS, GUID, BOB, fakeParvel, realStorage };
