'use strict';
// Trusted devices: offers from a device the person trusts are accepted
// without asking, into the downloads folder, up to a size the person set for
// it. Only a verified peer spoken to over encryption can be trusted, and an
// offer is accepted only while that still holds (a device whose key changed,
// or that speaks plaintext now, is asked about again). Kept in the history
// under the device's key, with its limit.

const { Direction } = require('./states.js');
const { Phase } = require('./offerstate.js');
const { deviceKey } = require('./peers.js');
const { formatSize } = require('../format.js');

const DEFAULT_LIMIT = 1024 ** 3;
const SIZE_UNITS = { '': 1, K: 1024, M: 1024 ** 2, G: 1024 ** 3, T: 1024 ** 4 };

class TrustError extends Error {}

// "500M", "2G", "1.5GiB", "700000": bytes, or null.
function parseLimit(text) {
  const match = /^(\d+(?:\.\d+)?)\s*([KMGT]?)(?:i?B)?$/i.exec(String(text).trim());
  const bytes = match ? Math.floor(Number(match[1]) * SIZE_UNITS[match[2].toUpperCase()]) : NaN;
  return bytes > 0 && Number.isSafeInteger(bytes) ? bytes : null;
}

class Trust {
  constructor(core) {
    this.core = core;
    this.devices = new Map();
    // Answered once the offer's own news went out to every face.
    core.on((change) => {
      if (change.type === 'offer' && change.what === 'offered') {
        queueMicrotask(() => core.guard(() => this.offered(change.offer)));
      }
    });
    for (const record of core.history.trusted?.() ?? []) {
      if (typeof record?.key === 'string' && Number.isSafeInteger(record.limit) && record.limit > 0) {
        this.devices.set(record.key, { limit: record.limit });
      }
    }
  }

  // The limit a trusted peer's offers are accepted up to, or null.
  limitOf(peer) {
    return this.devices.get(deviceKey(peer))?.limit ?? null;
  }

  isTrusted(peer) {
    return this.limitOf(peer) !== null;
  }

  // Why the peer cannot be trusted now, or null.
  refusal(peer) {
    const security = this.core.security(deviceKey(peer));
    if (!security?.mEncrypted) {
      return `${peer.name || peer.ip} is not encrypted: only a verified, encrypted peer can be trusted`;
    }
    if (!security.mVerified) {
      return `${peer.name || peer.ip} is not verified: compare security codes with /verify ${peer.index} first`;
    }
    return null;
  }

  // "/trust N [SIZE]".
  trust(line) {
    const [which, size, extra] = String(line).trim().split(/\s+/);
    const limit = size === undefined ? DEFAULT_LIMIT : parseLimit(size);
    if (extra !== undefined || limit === null) {
      throw new TrustError('usage: /trust N [SIZE] (SIZE like 500M or 2G; default 1G)');
    }
    const peer = this.find(which);
    const refused = this.refusal(peer);
    if (refused) {
      throw new TrustError(refused);
    }
    this.devices.set(deviceKey(peer), { limit });
    this.changed(peer, `${peer.name || peer.ip} is trusted: its offers up to ${formatSize(limit)} are accepted without asking (/untrust ${peer.index} ends it)`);
  }

  untrust(which) {
    const peer = this.find(which);
    if (!this.devices.delete(deviceKey(peer))) {
      throw new TrustError(`${peer.name || peer.ip} is not trusted`);
    }
    this.changed(peer, `${peer.name || peer.ip} is no longer trusted: its offers are asked about again`);
  }

  find(which) {
    const found = this.core.peers.find(which);
    if (found.error) {
      throw new TrustError(found.error);
    }
    return found.peer;
  }

  changed(peer, message) {
    this.core.history.saveTrusted?.([...this.devices].map(([key, { limit }]) => ({ key, limit })));
    this.core.emit({ type: 'peer', peer, fresh: false, changed: true, cameOnline: false, wentOffline: false });
    this.core.notice({ kind: 'trust', ip: peer.ip, message });
  }

  // An offer that has just come in: accepted here when its device is trusted.
  offered(offer) {
    if (offer.direction !== Direction.IN || offer.phase !== Phase.OFFERED || offer.collecting) {
      return;
    }
    const peer = this.core.peers.get(offer.ip);
    const limit = peer ? this.limitOf(peer) : null;
    if (limit === null) {
      return;
    }
    const name = peer.name || peer.ip;
    const refused = this.refusal(peer);
    if (refused) {
      this.core.notice({ kind: 'trust', ip: peer.ip, message: `file ${offer.id} from ${name} waits for an answer: ${refused}` });
    } else if (offer.size > limit) {
      this.core.notice({ kind: 'trust', ip: peer.ip,
        message: `file ${offer.id} from ${name} is larger than the ${formatSize(limit)} accepted without asking: /accept ${offer.id}` });
    } else {
      this.core.transfers.accept(offer.id);
      this.core.notice({ kind: 'trust', ip: peer.ip, message: `file ${offer.id} from ${name} accepted without asking (a trusted device)` });
    }
  }
}

module.exports = { Trust, TrustError, parseLimit, DEFAULT_LIMIT };
