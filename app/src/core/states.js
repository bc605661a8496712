'use strict';
// The states the application keeps, named once. Faces compare against these
// constants; the values are also what the history database stores.

// A message's delivery, as the engine names its statuses. QUEUED is for a
// message held back until its peer can be reached; CANCELLED ends one that
// never went out.
const Delivery = Object.freeze({
  QUEUED: 'QUEUED',
  SENDING: 'SENDING',
  SENT: 'SENT',
  DELIVERED: 'DELIVERED',
  READ: 'READ',
  FAILED: 'FAILED',
  // An offer taken out of the queue before it went out.
  CANCELLED: 'CANCELLED',
});

// Delivery states only move forward; FAILED may end any of them but READ,
// and only a proof of arrival (DELIVERED, READ) follows it.
const DELIVERY_ORDER = { QUEUED: 0, SENDING: 1, SENT: 2, DELIVERED: 3, READ: 4 };

function advances(from, to) {
  if (from === Delivery.CANCELLED) {
    return false;
  }
  if (to === Delivery.FAILED) {
    return from !== Delivery.READ && from !== Delivery.FAILED;
  }
  if (from === Delivery.FAILED) {
    return to === Delivery.DELIVERED || to === Delivery.READ;
  }
  if (!(to in DELIVERY_ORDER)) {
    return false;
  }
  return !(from in DELIVERY_ORDER) || DELIVERY_ORDER[to] > DELIVERY_ORDER[from];
}

const Direction = Object.freeze({ IN: 'in', OUT: 'out' });

const EntryKind = Object.freeze({ TEXT: 'text', FILE: 'file' });

// One file of an offer, and an offer as a whole (the state of its files
// taken together). The values are those earlier versions stored for
// downloads, so restored downloads keep their meaning.
const Transfer = Object.freeze({
  PREPARING: 'preparing',
  // Not announced yet: the peer could not be reached; it goes out when the peer is back.
  QUEUED: 'queued',
  OFFERED: 'offered',
  DECLINED: 'declined',
  RECEIVING: 'receiving',
  SENDING: 'sending',
  DONE: 'done',
  CANCELLED: 'cancelled',
  INTERRUPTED: 'interrupted',
  FAILED: 'failed',
});

// What the receiving end found when it compared a file with the checksum of
// its announcement.
const Verification = Object.freeze({
  VERIFIED: 'verified',
  MISMATCH: 'mismatch',
  UNVERIFIED: 'unverified',
});

const RUNNING = new Set([Transfer.RECEIVING, Transfer.SENDING]);

function isRunning(state) {
  return RUNNING.has(state);
}

module.exports = { Delivery, advances, Direction, EntryKind, Transfer, Verification, isRunning };
