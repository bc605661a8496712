'use strict';
// The peers this machine has heard of, numbered in the order they appeared.

// The key a device is kept under: its conversation, unread count, queue and
// offers, here and in the history. A device that encrypts is known by the
// fingerprint of its key wherever it is; one that does not, by its address.
// Takes a peer record of the engine ({ mIp, mFingerprint }) or one of ours
// ({ key, ip }).
function deviceKey(peer) {
  if (typeof peer?.key === 'string') {
    return peer.key;
  }
  if (typeof peer?.mFingerprint === 'string' && peer.mFingerprint !== '') {
    return peer.mFingerprint;
  }
  return peer?.mIp ?? peer?.ip ?? null;
}

class Peers {
  // known: the keys of the peers of earlier runs, in the order they were
  // numbered, so that a peer keeps its number across restarts.
  constructor(known = []) {
    this.list = [];
    this.byIp = new Map();
    // address -> key of the device last known there (an address belongs to
    // one device at a time).
    this.atAddress = new Map();
    this.order = known.filter((key) => typeof key === 'string');
  }

  // A peer by its key (deviceKey), or by an address it is known at.
  get(keyOrAddress) {
    return this.byIp.get(keyOrAddress) ?? this.byIp.get(this.atAddress.get(keyOrAddress)) ?? null;
  }

  // The key of the device an engine record is about. A record without a key
  // (a plaintext peer, or an address that could not be reached) belongs to
  // the device last known at its address.
  keyOf(record) {
    if (typeof record?.mFingerprint === 'string' && record.mFingerprint !== '') {
      return record.mFingerprint;
    }
    return this.atAddress.get(record?.mIp) ?? record?.mIp ?? null;
  }

  // The conversation key for a key or an address.
  resolve(keyOrAddress) {
    return this.get(keyOrAddress)?.key ?? keyOrAddress;
  }

  // Where a device is spoken to now: its current address (a plaintext peer's
  // key is its address).
  addressOf(keyOrAddress) {
    return this.get(keyOrAddress)?.ip ?? keyOrAddress;
  }

  all() {
    return this.list;
  }

  // Takes a peer record from the engine; answers what changed.
  remember(record) {
    const key = this.keyOf(record);
    let peer = this.byIp.get(key);
    const fresh = !peer;
    if (fresh) {
      if (!this.order.includes(key)) {
        this.order.push(key);
      }
      peer = { index: this.order.indexOf(key) + 1, key, ip: record.mIp, addresses: [], fingerprint: null, name: '', online: false,
        os: 'UNKNOWN', unread: 0 };
      // Listed by number.
      const after = this.list.findIndex((other) => other.index > peer.index);
      this.list.splice(after === -1 ? this.list.length : after, 0, peer);
      this.byIp.set(key, peer);
    }
    // One address of a device that went away while it is spoken to at
    // another leaves it where it is, online.
    if (!fresh && !record.mOnline && peer.online && record.mIp !== peer.ip && peer.addresses.includes(peer.ip)) {
      return { peer, fresh, changed: false, cameOnline: false, wentOffline: false };
    }
    const moved = peer.ip !== record.mIp;
    peer.ip = record.mIp;
    if (typeof record.mFingerprint === 'string' && record.mFingerprint !== '') {
      peer.fingerprint = record.mFingerprint;
    }
    this.place(peer, Array.isArray(record.mAddresses) && record.mAddresses.length > 0 ? record.mAddresses : [record.mIp]);
    const changed = fresh || moved || peer.name !== record.mName || peer.online !== record.mOnline;
    const cameOnline = !fresh && !peer.online && record.mOnline;
    const wentOffline = !fresh && peer.online && !record.mOnline;
    peer.name = record.mName;
    peer.online = record.mOnline;
    peer.os = record.mOs ?? peer.os;
    return { peer, fresh, changed, cameOnline, wentOffline };
  }

  // The addresses a device is known at now; an address another device held
  // before is its own from now on.
  place(peer, addresses) {
    for (const address of peer.addresses) {
      if (this.atAddress.get(address) === peer.key && !addresses.includes(address)) {
        this.atAddress.delete(address);
      }
    }
    peer.addresses = addresses.filter((address) => typeof address === 'string');
    for (const address of peer.addresses) {
      this.atAddress.set(address, peer.key);
    }
  }

  // Whether the device's current address is still its own: one that another
  // device answers at now gets nothing meant for this one.
  holdsAddress(key) {
    const peer = this.byIp.get(key);
    return !peer || (this.atAddress.get(peer.ip) ?? key) === key;
  }

  // A send to a device at `failed` did not arrive: answers whether the device
  // has another address to try, which becomes its current one.
  failOver(key, failed) {
    const peer = this.byIp.get(key);
    const other = peer?.addresses.find((address) => address !== failed && this.atAddress.get(address) === key);
    if (!other || peer.ip !== failed) {
      return false;
    }
    peer.ip = other;
    return true;
  }

  // A peer by number, address, or name (exactly, else a unique start of it,
  // ignoring case); answers { peer } or { error }.
  find(which) {
    const wanted = String(which).trim();
    if (/^[1-9][0-9]*$/.test(wanted)) {
      const peer = this.list.find((each) => each.index === Number(wanted));
      return peer ? { peer } : { error: `no peer '${wanted}' (see /peers)` };
    }
    const byKey = this.get(wanted);
    if (byKey) {
      return { peer: byKey };
    }
    const lower = wanted.toLowerCase();
    const exact = this.list.filter((peer) => peer.name.toLowerCase() === lower);
    const starting = exact.length > 0 ? exact : this.list.filter((peer) => peer.name.toLowerCase().startsWith(lower));
    if (starting.length === 1) {
      return { peer: starting[0] };
    }
    if (starting.length > 1) {
      return { error: `'${wanted}' names ${starting.length} peers: ${starting.map((peer) => peer.index).join(', ')} (use the number)` };
    }
    return { error: `no peer '${wanted}' (see /peers)` };
  }
}

module.exports = { Peers, deviceKey };
