'use strict';
// The peers this machine has heard of, numbered in the order they appeared.

class Peers {
  constructor() {
    this.list = [];
    this.byIp = new Map();
  }

  get(ip) {
    return this.byIp.get(ip) ?? null;
  }

  all() {
    return this.list;
  }

  // Takes a peer record from the engine; answers what changed.
  remember(record) {
    let peer = this.byIp.get(record.mIp);
    const fresh = !peer;
    if (fresh) {
      peer = { index: this.list.length + 1, ip: record.mIp, name: '', online: false, os: 'UNKNOWN', unread: 0 };
      this.list.push(peer);
      this.byIp.set(peer.ip, peer);
    }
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
      const peer = this.list[Number(wanted) - 1];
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

module.exports = { Peers };
