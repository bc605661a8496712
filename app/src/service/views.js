'use strict';
// What the control socket carries. The command line's jobs report plain
// records of peers and offers (their JSON lines are what scripts read); a
// face gets the view model of core/viewmodel.js, the same data the faces of
// the engine's own process render, with the few raw fields of an offer and
// an entry that the view model reads again on the face's side.

const vm = require('../core/viewmodel.js');
const { deviceKey } = require('../core/peers.js');

function peerView(peer) {
  return { index: peer.index, ip: peer.ip, name: peer.name, online: peer.online, os: peer.os };
}

function fileView(file) {
  return {
    guid: file.guid, name: file.name, size: file.size, current: file.current ?? 0, state: file.state,
    path: file.path ?? null, verification: file.verification ?? null,
  };
}

function offerView(offer) {
  return { ...offerSummary(offer), files: offer.files.map(fileView) };
}

// An offer without its files: what a line about one of its files carries, so
// that a folder of thousands of files is not written out again for each.
function offerSummary(offer) {
  return {
    id: offer.id, direction: offer.direction, ip: offer.ip, state: offer.state, name: offer.name, size: offer.size,
    current: offer.current ?? 0, reason: offer.reason ?? null, savedTo: offer.savedTo ?? null, fileCount: offer.files.length,
  };
}

// --- for faces ---------------------------------------------------------------

function facePeer(core, peer) {
  return { ...vm.peerView(core, peer), key: deviceKey(peer), trustBytes: core.trust.limitOf(peer) };
}

function faceEntry(entry) {
  return { ...vm.entryView(entry), seen: Boolean(entry.seen) };
}

function faceOffer(core, offer) {
  const shown = vm.offerView(core, offer);
  return {
    ...shown, collecting: Boolean(offer.collecting), why: offer.why ?? null, hashed: offer.hashed ?? 0, folder: offer.folder ?? null,
    files: offer.files.map((file, index) => ({ ...shown.files[index], guid: file.guid, path: file.path ?? null, part: file.part ?? null })),
  };
}

// Notices may carry core objects (offers); those go as records.
function faceNotice(core, notice) {
  const record = {};
  for (const [key, value] of Object.entries(notice ?? {})) {
    if (Array.isArray(value) && value.every((item) => item && typeof item === 'object' && Array.isArray(item.files))) {
      record[key] = value.map((offer) => faceOffer(core, offer));
    } else if (Array.isArray(value) && value.every((item) => item === null || typeof item !== 'object')) {
      record[key] = value;
    } else if (Array.isArray(value)) {
      record[key] = value.map((item) => ({ ...item }));
    } else if (value === null || ['string', 'number', 'boolean'].includes(typeof value)) {
      record[key] = value;
    }
  }
  return record;
}

// The whole state a face starts from.
function faceState(core) {
  const keys = new Set([...core.peers.all().map(deviceKey), ...core.history.conversations()]);
  const conversations = {};
  const unread = {};
  for (const key of keys) {
    conversations[key] = core.conversation(key).map(faceEntry);
    unread[key] = core.unreadCount(key);
  }
  return {
    self: core.self(),
    peers: core.peers.all().map((peer) => facePeer(core, peer)),
    conversations, unread,
    known: core.history.conversations(),
    offers: core.transfers.offers.all().map((offer) => faceOffer(core, offer)),
    options: { downloads: core.options.downloads, data: core.options.data },
    shares: core.shares.list().map(faceShare),
  };
}

// A link for browsers that the service serves, as a face shows it: its
// heading (with the QR code) and the page's view of it, made here where its
// server is.
function faceShare(share) {
  return { kind: share.kind, link: share.link, heading: share.heading, view: vm.shareView(share) };
}

// One change of the core as a record; null for what a face cannot use (or
// keeps for itself, like the open chat).
function changeView(core, change) {
  switch (change.type) {
    case 'self':
      return { type: 'self', self: core.self() };
    case 'peer':
      return { type: 'peer', peer: facePeer(core, change.peer), fresh: Boolean(change.fresh), changed: Boolean(change.changed),
        cameOnline: Boolean(change.cameOnline), wentOffline: Boolean(change.wentOffline) };
    case 'unread':
      return { type: 'unread', ip: change.ip, count: change.count };
    case 'entry':
      return change.entry ? { type: 'entry', ip: change.ip, entry: faceEntry(change.entry), added: Boolean(change.added),
        previous: change.previous ? faceEntry(change.previous) : null } : null;
    case 'entries':
      return { type: 'entries', ip: change.ip, entries: core.conversation(change.ip).map(faceEntry) };
    case 'offer':
      return { type: 'offer', what: change.what, offer: faceOffer(core, change.offer),
        ...(change.file ? { file: change.offer.files.indexOf(change.file) } : {}), ...(change.have !== undefined ? { have: change.have } : {}) };
    case 'notice':
      return { type: 'notice', notice: faceNotice(core, change.notice) };
    case 'share':
      return { type: 'share', kind: change.kind, what: change.what, share: faceShare(change.share),
        ...(change.transfer ? { transfer: change.transfer } : {}), ...(change.text !== undefined ? { text: change.text } : {}),
        ...(change.reason !== undefined ? { reason: change.reason } : {}) };
    default:
      return null;
  }
}

module.exports = { peerView, offerView, offerSummary, fileView, faceEntry, faceOffer, faceShare, faceState, changeView };
