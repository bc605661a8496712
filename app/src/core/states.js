'use strict';
// The states the application keeps, named once. Faces compare against these
// constants; the values are also what the history database stores.

// A message's delivery, as the engine names its statuses. QUEUED is for a
// message held back until its peer can be reached.
const Delivery = Object.freeze({
  QUEUED: 'QUEUED',
  SENDING: 'SENDING',
  SENT: 'SENT',
  DELIVERED: 'DELIVERED',
  READ: 'READ',
  FAILED: 'FAILED',
});

// Delivery states only move forward; FAILED may end any of them but READ,
// and only a proof of arrival (DELIVERED, READ) follows it.
const DELIVERY_ORDER = { QUEUED: 0, SENDING: 1, SENT: 2, DELIVERED: 3, READ: 4 };

function advances(from, to) {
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
  OFFERED: 'offered',
  DECLINED: 'declined',
  RECEIVING: 'receiving',
  SENDING: 'sending',
  DONE: 'done',
  CANCELLED: 'cancelled',
  INTERRUPTED: 'interrupted',
  FAILED: 'failed',
});

const RUNNING = new Set([Transfer.RECEIVING, Transfer.SENDING]);

function isRunning(state) {
  return RUNNING.has(state);
}

module.exports = { Delivery, advances, Direction, EntryKind, Transfer, isRunning };
