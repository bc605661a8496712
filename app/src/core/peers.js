'use strict';
// The peers this machine has heard of, numbered in the order they appeared.

// The key a device is kept under: its conversation, unread count, queue and
// offers, here and in the history. Today that is its address (a peer record
// of the engine, { mIp }, or one of ours, { ip }); keying by the device's
// fingerprint instead is a change here and a migration of the history.
function deviceKey(peer) {
  return peer?.mIp ?? peer?.ip ?? null;
}

class Peers {
  // known: the keys of the peers of earlier runs, in the order they were
  // numbered, so that a peer keeps its number across restarts.
  constructor(known = []) {
    this.list = [];
    this.byIp = new Map();
    this.order = known.filter((key) => typeof key === 'string');
  }

  // A peer by its key (deviceKey).
  get(key) {
    return this.byIp.get(key) ?? null;
  }

  all() {
    return this.list;
  }

  // Takes a peer record from the engine; answers what changed.
  remember(record) {
    const key = deviceKey(record);
    let peer = this.byIp.get(key);
    const fresh = !peer;
    if (fresh) {
      if (!this.order.includes(key)) {
        this.order.push(key);
      }
      peer = { index: this.order.indexOf(key) + 1, key, ip: record.mIp, name: '', online: false, os: 'UNKNOWN', unread: 0 };
      // Listed by number.
      const after = this.list.findIndex((other) => other.index > peer.index);
      this.list.splice(after === -1 ? this.list.length : after, 0, peer);
      this.byIp.set(key, peer);
    }
    peer.ip = record.mIp;
    const changed = fresh || peer.name !== record.mName || peer.online !== record.mOnline;
    const cameOnline = !fresh && !peer.online && record.mOnline;
    const wentOffline = !fresh && peer.online && !record.mOnline;
    peer.name = record.mName;
    peer.online = record.mOnline;
    peer.os = record.mOs ?? peer.os;
    return { peer, fresh, changed, cameOnline, wentOffline };
  }

  // A peer by number, address, or name (exactly, else a unique start of it,
  // ignoring case); answers { peer } or { error }.
  find(which) {
    const wanted = String(which).trim();
    if (/^[1-9][0-9]*$/.test(wanted)) {
      const peer = this.list.find((each) => each.index === Number(wanted));
      return peer ? { peer } : { error: `no peer '${wanted}' (see /peers)` };
    }
    const byIp = this.byIp.get(wanted);
    if (byIp) {
      return { peer: byIp };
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
