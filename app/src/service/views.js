'use strict';
// Plain records of the core's state, for the control socket and the command
// line: what a client may rely on, whatever the core keeps besides.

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
  return {
    id: offer.id, direction: offer.direction, ip: offer.ip, state: offer.state, name: offer.name, size: offer.size,
    current: offer.current ?? 0, reason: offer.reason ?? null, savedTo: offer.savedTo ?? null, files: offer.files.map(fileView),
  };
}

function entryView(entry) {
  return {
    guid: entry.guid, direction: entry.direction, kind: entry.kind, text: entry.text, timestamp: entry.timestamp,
    name: entry.name, status: entry.status,
  };
}

// One change of the core as a record; null for what a client cannot use.
function changeView(change) {
  switch (change.type) {
    case 'self':
      return { type: 'self' };
    case 'peer':
      return { type: 'peer', peer: peerView(change.peer), fresh: Boolean(change.fresh) };
    case 'unread':
      return { type: 'unread', ip: change.ip, count: change.count };
    case 'entry':
      return change.entry ? { type: 'entry', ip: change.ip, entry: entryView(change.entry), added: Boolean(change.added) } : null;
    case 'entries':
      return { type: 'entries', ip: change.ip };
    case 'offer':
      return { type: 'offer', what: change.what, offer: offerView(change.offer) };
    case 'notice':
      return { type: 'notice', notice: noticeView(change.notice) };
    default:
      return null;
  }
}

// Notices may carry core objects (offers); those go as records.
function noticeView(notice) {
  const view = {};
  for (const [key, value] of Object.entries(notice ?? {})) {
    if (key === 'offers' && Array.isArray(value)) {
      view.offers = value.map(offerView);
    } else if (value === null || ['string', 'number', 'boolean'].includes(typeof value)) {
      view[key] = value;
    }
  }
  return view;
}

module.exports = { peerView, offerView, entryView, changeView };
