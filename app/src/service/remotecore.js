'use strict';
// The core of a service, seen from a face in another process: the state the
// service sends (the view model's records) kept as the objects the faces
// read from a core of their own, its changes told to the face as a core tells
// them, and what the face does sent to the service. The open chat belongs
// to the face: each face attached has its own.

const fs = require('node:fs');
const { COMMANDS, parseLine } = require('../core/commands.js');
const { Peers, deviceKey } = require('../core/peers.js');
const { sharePaths } = require('../core/shares.js');
const { Publisher } = require('../core/publisher.js');

// Commands that only the face can carry out; the rest run in the service.
const FACE_COMMANDS = new Set(['help', 'peers', 'history', 'transfers', 'quit', 'chat']);

class FaceError extends Error {
  constructor(message, { keepInput = false } = {}) {
    super(message);
    this.keepInput = keepInput;
  }
}

function revivedOffer(record) {
  return { ...record, meter: { rate: () => record.rate } };
}

class RemoteCore extends Publisher {
  constructor({ client, state, home, cwd = () => process.cwd() }) {
    super();
    this.client = client;
    this.attached = true;
    this.home = home;
    this.cwd = cwd;
    this.fs = fs;
    this.current = null;
    this.service = client.hello ?? {};
    this.options = { ...state.options };
    this.selfRecord = state.self;
    this.unread = new Map(Object.entries(state.unread));
    this.peers = new Peers();
    for (const record of state.peers) {
      this.keepPeer(record);
    }
    this.entries = new Map(Object.entries(state.conversations));
    this.known = state.known;
    this.offers = new Map(state.offers.map((record) => [record.id, revivedOffer(record)]));
    const offers = () => [...this.offers.values()];
    this.transfers = {
      offers: { all: offers, get: (id) => this.offers.get(id) ?? null, running: () => [] },
      get: (id) => this.offers.get(id) ?? null,
      actions: (offer) => offer.actions ?? [],
      accept: (id) => this.call('accept', id),
      decline: (id) => this.call('decline', id),
      cancel: (id) => this.call('cancel', id),
      resume: (id) => this.call('resume', id),
      offerFiles: (ip, files) => this.call('offerFiles', ip, files).then((made) => this.offers.get(made?.offer?.id) ?? made?.offer),
    };
    this.history = { conversations: () => this.known };
    this.trust = { limitOf: (peer) => peer.trustBytes ?? null, isTrusted: (peer) => typeof peer.trustBytes === 'number' };
    // Links for browsers are served by the service, so that they outlive this face; a face shows each as the
    // service made it (its heading, the page's view of it).
    this.links = new Map((state.shares ?? []).map((share) => [share.kind, share]));
    this.shares = {
      list: () => [...this.links.values()],
      get: (kind) => this.links.get(kind) ?? null,
      paths: (line) => sharePaths(line, { fs: this.fs, home: this.home, cwd: this.cwd() }),
      start: (kind, options) => this.call('startLink', kind, options).then((share) => (share && this.links.get(kind)) ?? share),
      stop: (kind) => this.call('stopLink', kind),
    };
    client.onOther = (message) => {
      if (message.type === 'change') {
        this.guard(() => this.changed(message.change));
      }
    };
  }

  // Attaches to the service behind client: answers the remote core.
  static async attach(client, { home, cwd }) {
    const subscribed = client.request('subscribe', { face: true }).done;
    const state = await client.request('state').done;
    if (!(await subscribed).ok || !state.ok) {
      throw new Error(state.error ?? 'the service did not answer');
    }
    return new RemoteCore({ client, state: state.result, home, ...(cwd ? { cwd } : {}) });
  }

  // A device's key from its key or one of its addresses, and where it is now.
  keyOf(keyOrAddress) {
    return this.peers.get(keyOrAddress)?.key ?? keyOrAddress;
  }

  addressOf(key) {
    return this.peers.addressOf(key);
  }

  self() {
    return this.selfRecord;
  }

  conversation(keyOrAddress) {
    return this.entries.get(this.keyOf(keyOrAddress)) ?? [];
  }

  unreadCount(keyOrAddress) {
    return this.unread.get(this.keyOf(keyOrAddress)) ?? 0;
  }

  security(ip) {
    const peer = this.peers.get(ip);
    return peer?.security ? { label: peer.security, mEncrypted: peer.encrypted, mVerified: peer.verified } : null;
  }

  get identityChanges() {
    return new Set(this.peers.all().filter((peer) => peer.identityChanged).map(deviceKey));
  }

  // Leaving a face never stops the service's transfers: nothing to ask.
  hasRunningTransfers() {
    return false;
  }

  // --- running -----------------------------------------------------------------

  start() {}

  reportStart() {
    this.notice({ kind: 'attached', message: `Attached to the parvel service (pid ${this.service.pid}): it keeps running when you leave here.` });
  }

  // What a face says as it leaves.
  get farewell() {
    return `Left this window; the parvel service (pid ${this.service.pid}) keeps running.`;
  }

  stop() {
    this.stopped = true;
    this.client.onOther = null;
    this.client.close();
  }

  // Called by the face's owner when the service goes away.
  set onLost(handler) {
    const lost = this.client.lost.bind(this.client);
    this.client.lost = (why) => {
      const wasOpen = !this.client.closed;
      lost(why);
      if (wasOpen && !this.stopped) {
        this.fail(`The parvel service went away (${why}).`);
        handler();
      }
    };
  }

  // --- what a face does --------------------------------------------------------

  async call(method, ...args) {
    const answer = await this.client.request('call', { method, args, cwd: this.cwd() }).done;
    if (!answer.ok) {
      throw new FaceError(answer.error);
    }
    return answer.result;
  }

  // Answers { ok, keepInput } at once; what the service answers later shows as a notice.
  execute(line, face) {
    const parsed = parseLine(line);
    try {
      if (parsed.kind === 'error') {
        throw new FaceError(parsed.message);
      }
      if (parsed.kind === 'empty') {
        return { ok: true, keepInput: false };
      }
      if (parsed.kind === 'text') {
        this.requireChat();
      }
      if (parsed.kind === 'command' && FACE_COMMANDS.has(parsed.name)) {
        COMMANDS[parsed.name].run({ core: this, face }, parsed.arg);
        return { ok: true, keepInput: false };
      }
      this.client.request('execute', { line, chat: this.current, cwd: this.cwd() }).done.then((answer) => {
        const failed = !answer.ok ? answer.error : answer.result?.ok === false ? answer.result.error : null;
        if (failed) {
          this.fail(failed);
        }
      });
      return { ok: true, keepInput: false };
    } catch (error) {
      this.fail(error?.message ?? String(error));
      return { ok: false, keepInput: Boolean(error?.keepInput) };
    }
  }

  requireChat(message = 'no chat open: /chat N picks a peer (see /peers)') {
    if (!this.current) {
      throw new FaceError(message, { keepInput: true });
    }
    return this.current;
  }

  openChat(which) {
    const found = this.peers.find(which);
    const ip = found.peer?.ip ?? (/^[0-9.]+$/.test(String(which).trim()) ? String(which).trim() : null);
    if (!ip) {
      throw new FaceError(found.error);
    }
    this.current = ip;
    this.emit({ type: 'chat', ip });
  }

  async sendText(text, ip = this.requireChat()) {
    const made = await this.call('sendText', text, ip);
    return this.conversation(ip).find((entry) => entry.guid === made?.entry?.guid) ?? made?.entry;
  }

  async sendFiles(line, ip = this.requireChat()) {
    const made = await this.call('sendFiles', line, ip);
    return this.offers.get(made?.offer?.id) ?? made?.offer;
  }

  retry(ip = this.requireChat()) {
    return this.call('retry', ip);
  }

  rename(name) {
    return this.call('rename', name);
  }

  setOnline(online) {
    return this.call('setOnline', online);
  }

  addPeer(ip) {
    return this.call('addPeer', ip);
  }

  discover() {
    return this.call('discover');
  }

  verify(line) {
    return this.call('verify', line);
  }

  forgetKey(which) {
    return this.call('forgetKey', which);
  }

  markShown(ip, guids) {
    this.call('markShown', ip, guids).catch(() => {});
  }

  // --- the service's changes -----------------------------------------------------

  keepPeer(record) {
    const key = record.key ?? deviceKey(record);
    let peer = this.peers.get(key);
    if (peer) {
      for (const field of Object.keys(peer)) {
        delete peer[field];
      }
      Object.assign(peer, record);
    } else {
      peer = { ...record };
      const after = this.peers.list.findIndex((other) => other.index > peer.index);
      this.peers.list.splice(after === -1 ? this.peers.list.length : after, 0, peer);
      this.peers.byIp.set(key, peer);
    }
    for (const address of record.addresses ?? [record.ip]) {
      this.peers.atAddress.set(address, key);
    }
    this.unread.set(key, record.unread ?? this.unreadCount(key));
    return peer;
  }

  keepEntry(key, record, added) {
    const list = this.entries.get(key) ?? [];
    this.entries.set(key, list);
    if (!this.known.includes(key)) {
      this.known.push(key);
    }
    const at = list.findIndex((entry) => entry.guid === record.guid);
    if (at === -1) {
      list.push(record);
      return record;
    }
    Object.assign(list[at], record);
    return added ? record : list[at];
  }

  keepOffer(record) {
    const offer = this.offers.get(record.id);
    if (offer) {
      return Object.assign(offer, revivedOffer(record));
    }
    const revived = revivedOffer(record);
    this.offers.set(record.id, revived);
    return revived;
  }

  changed(change) {
    switch (change.type) {
      case 'self':
        this.selfRecord = change.self;
        this.emit({ type: 'self' });
        break;
      case 'peer':
        this.emit({ ...change, peer: this.keepPeer(change.peer) });
        break;
      case 'unread':
        this.unread.set(change.ip, change.count);
        this.emit(change);
        break;
      case 'entry':
        this.emit({ ...change, entry: this.keepEntry(change.ip, change.entry, change.added) });
        break;
      case 'entries':
        this.entries.set(change.ip, change.entries);
        this.emit({ type: 'entries', ip: change.ip });
        break;
      case 'offer': {
        const offer = this.keepOffer(change.offer);
        this.emit({ ...change, offer, ...(change.file !== undefined ? { file: offer.files[change.file] } : {}) });
        break;
      }
      case 'share':
        if (change.what === 'ended') {
          this.links.delete(change.kind);
        } else {
          this.links.set(change.kind, change.share);
        }
        this.emit(change);
        break;
      case 'notice': {
        const notice = { ...change.notice };
        for (const [key, value] of Object.entries(notice)) {
          if (Array.isArray(value) && value.every((item) => item && Array.isArray(item.files))) {
            notice[key] = value.map((record) => this.offers.get(record.id) ?? revivedOffer(record));
          }
        }
        this.notice(notice);
        break;
      }
      default:
        break;
    }
  }
}

module.exports = { RemoteCore };
