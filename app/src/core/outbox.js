'use strict';
// Texts and offers for a peer that cannot be reached now. They stay in the
// conversation as QUEUED (the history keeps them across runs) and go out one
// after the other, in the order they were written, once the peer is online
// again: under their own GUID where the engine can send a message again
// (so that a receiver which already has one drops the copy), else as new
// messages.

const crypto = require('node:crypto');
const { Delivery, Direction, EntryKind } = require('./states.js');

// The message on its way is given this long to be answered before the next follows anyway.
const IN_FLIGHT_MS = 10000;
// A message that failed while its peer still looks online is tried again after this long.
const RETRY_MS = 5000;
// Sends of one message that may fail before it is shown as failed (/retry starts over).
const MAX_TRIES = 5;

class Outbox {
  constructor(core) {
    this.core = core;
    // ip → { guid, timer }: the message of the queue that is on its way.
    this.inFlight = new Map();
    this.retryTimers = new Map();
    // Peers whose queue /retry sends whatever their state looks like.
    this.forced = new Set();
  }

  get history() {
    return this.core.history;
  }

  stop() {
    for (const { timer } of this.inFlight.values()) {
      this.core.timers.clearTimeout(timer);
    }
    for (const timer of this.retryTimers.values()) {
      this.core.timers.clearTimeout(timer);
    }
    this.inFlight.clear();
    this.retryTimers.clear();
  }

  queued(ip) {
    return this.history.conversation(ip).filter((entry) => entry.direction === Direction.OUT && entry.status === Delivery.QUEUED);
  }

  // Whether a new message for ip must wait: its peer is known to be offline,
  // or messages written before it have not gone out yet.
  holds(ip) {
    const peer = this.core.peers.get(ip);
    return (peer !== null && !peer.online && !this.forced.has(ip)) || !this.core.holdsAddress(ip) || this.inFlight.has(ip) ||
      this.queued(ip).length > 0;
  }

  // Keeps a text until its peer can be reached.
  queueText(ip, text) {
    const entry = this.history.append(ip, {
      guid: crypto.randomUUID(), direction: Direction.OUT, kind: EntryKind.TEXT, text, timestamp: this.core.now(), name: 'me',
      status: Delivery.QUEUED, tries: 0,
    });
    this.core.emit({ type: 'entry', ip, entry, added: true, previous: null });
    this.drain(ip);
    return entry;
  }

  reachable(ip) {
    return this.core.holdsAddress(ip) && (this.forced.has(ip) || Boolean(this.core.peers.get(ip)?.online));
  }

  // Sends the oldest message queued for ip, when its peer can be reached and
  // no other message of the queue is on its way.
  drain(ip) {
    if (this.core.stopped || this.inFlight.has(ip) || !this.reachable(ip)) {
      return;
    }
    const next = this.queued(ip)[0];
    if (!next) {
      this.forced.delete(ip);
      return;
    }
    const previous = next.status;
    this.history.update(ip, next, { status: Delivery.SENDING, tries: (next.tries ?? 0) + 1 });
    let guid;
    try {
      guid = next.kind === EntryKind.TEXT ? this.sendText(ip, next) : this.core.transfers.sendQueued(ip, next);
    } catch (error) {
      // The engine refused it (a file that changed, say): it cannot go out as it was written.
      this.history.update(ip, next, { status: Delivery.FAILED });
      this.core.emit({ type: 'entry', ip, entry: next, added: false, previous });
      this.core.fail(`could not send again: ${error?.message ?? error}`);
      this.drain(ip);
      return;
    }
    this.core.emit({ type: 'entry', ip, entry: next, added: false, previous });
    const timer = this.core.timers.setTimeout(() => this.core.guard(() => this.release(ip, guid, true)), IN_FLIGHT_MS);
    this.inFlight.set(ip, { guid, timer });
  }

  sendText(ip, entry) {
    const parvel = this.core.parvel;
    if (typeof parvel.ResendText === 'function') {
      parvel.ResendText(this.core.addressOf(ip), { mGuid: entry.guid, mText: entry.text, mTimestamp: String(entry.timestamp) });
      return entry.guid;
    }
    const sent = parvel.SendText(this.core.addressOf(ip), entry.text);
    this.rekey(ip, entry, sent.mGuid);
    return sent.mGuid;
  }

  // An engine that cannot send a message again gives it a new GUID.
  rekey(ip, entry, guid) {
    if (entry.guid !== guid) {
      this.history.rekey(ip, entry, guid);
      this.core.emit({ type: 'entries', ip });
    }
  }

  // The message on its way got an answer (or none in time): the next may go.
  release(ip, guid, drain) {
    const flight = this.inFlight.get(ip);
    if (!flight || flight.guid !== guid) {
      return;
    }
    this.core.timers.clearTimeout(flight.timer);
    this.inFlight.delete(ip);
    if (drain) {
      this.drain(ip);
    }
  }

  // A delivery status for one of our messages. A failure puts the message
  // back into the queue (QUEUED, answered) unless it has failed too often;
  // any other answer lets the next message go.
  statusChanged(ip, status, address = null) {
    const entry = this.history.find(ip, status.mGuid);
    if (!entry || entry.direction !== Direction.OUT) {
      return null;
    }
    if (status.mType !== Delivery.FAILED) {
      if ([Delivery.SENT, Delivery.DELIVERED, Delivery.READ].includes(status.mType)) {
        this.release(ip, status.mGuid, true);
      }
      return null;
    }
    return this.failed(ip, entry, address);
  }

  // Answers the entry's new status (QUEUED or FAILED), or null when the
  // failure is not one the queue takes (the message had arrived already).
  failed(ip, entry, address = null) {
    if (![Delivery.SENDING, Delivery.SENT, Delivery.QUEUED].includes(entry.status)) {
      return null;
    }
    this.release(ip, entry.guid, false);
    this.forced.delete(ip);
    const previous = entry.status;
    const status = (entry.tries ?? 1) >= MAX_TRIES ? Delivery.FAILED : Delivery.QUEUED;
    this.history.update(ip, entry, { status, tries: entry.tries ?? 1 });
    this.core.emit({ type: 'entry', ip, entry, added: false, previous });
    if (status === Delivery.QUEUED && address !== null && this.core.peers.failOver(ip, address)) {
      // The device has another address: the queue goes there now, under the
      // same GUIDs, so that a text that did arrive is dropped as a copy.
      this.forced.add(ip);
      this.drain(ip);
      return status;
    }
    if (status === Delivery.QUEUED && !this.retryTimers.has(ip)) {
      // A peer that still looks online may have had a passing fault.
      this.retryTimers.set(ip, this.core.timers.setTimeout(() => {
        this.retryTimers.delete(ip);
        this.core.guard(() => this.drain(ip));
      }, RETRY_MS));
    }
    return status;
  }

  // /retry: what failed is queued again with its tries counted afresh, and
  // the queue goes out now, whatever the peer's state looks like.
  retry(ip) {
    let texts = 0;
    for (const entry of this.history.conversation(ip)) {
      if (entry.direction !== Direction.OUT || ![Delivery.FAILED, Delivery.QUEUED].includes(entry.status)) {
        continue;
      }
      if (entry.kind === EntryKind.TEXT) {
        ++texts;
      }
      if (entry.status === Delivery.FAILED && entry.kind === EntryKind.TEXT) {
        const previous = entry.status;
        this.history.update(ip, entry, { status: Delivery.QUEUED, tries: 0 });
        this.core.emit({ type: 'entry', ip, entry, added: false, previous });
      } else {
        this.history.update(ip, entry, { tries: 0 });
      }
    }
    return texts;
  }

  force(ip) {
    if (this.queued(ip).length > 0) {
      this.forced.add(ip);
      this.drain(ip);
    }
  }
}

module.exports = { Outbox, IN_FLIGHT_MS, RETRY_MS, MAX_TRIES };
