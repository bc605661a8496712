'use strict';
// The application core: everything the messenger knows and does, with no
// screen in it. Engine events and commands go in; changes come out to every
// face that subscribed with on(). A face shows those changes, calls the
// commands, and tells the core which texts the person has seen.
//
// Changes (one object each, `type` first):
//   { type: 'self' }                                this machine was renamed or went on- or offline
//   { type: 'peer', peer, fresh, changed, cameOnline, wentOffline }
//   { type: 'unread', ip, count }
//   { type: 'chat', ip }                            the open conversation changed
//   { type: 'entry', ip, entry, added, previous }   a conversation entry came or changed state
//   { type: 'entries', ip }                         entries were replaced (sent again)
//   { type: 'offer', offer, what, file?, have? }    an offer or one of its files changed
//   { type: 'notice', notice: { kind, ... } }       something to tell the person

const nodeFs = require('node:fs');
const os = require('node:os');
const { Delivery, Direction, EntryKind, Transfer } = require('./states.js');
const { History } = require('./history.js');
const { Peers, deviceKey } = require('./peers.js');
const { Transfers } = require('./transfers.js');
const { Trust } = require('./trust.js');
const { Outbox } = require('./outbox.js');
const { parseLine, COMMANDS } = require('./commands.js');
const { Shares } = require('./shares.js');
const { Publisher } = require('./publisher.js');

const READS_AT_ONCE = 20;
const READS_EVERY_MS = 20;
const READS_QUIET_MS = 300;
const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

// What each engine event does to the core.
const ENGINE_EVENTS = {
  OnPeerAdd: (core, { peer }) => core.peerChanged(peer),
  OnPeerUpdate: (core, { peer }) => core.peerChanged(peer),
  OnSendText: () => {},
  OnSendFileInfo: (core, { fileInfo }) => core.transfers.announced(fileInfo),
  OnReceiveText: (core, { peer, text }) => core.textReceived(peer, text),
  OnChangeMessageStatus: (core, { peer, status }) => core.statusChanged(peer, status),
  OnReceiveFileInfo: (core, { peer, fileInfo }) => core.transfers.offerReceived(peer, fileInfo),
  OnSendProgressFile: (core, { peer, progress }) => core.transfers.progress(Direction.OUT, progress, peer),
  OnReceiveProgressFile: (core, { peer, progress }) => core.transfers.progress(Direction.IN, progress, peer),
  OnError: (core, { error }) => core.engineError(error),
  // Engines that tell how a transfer ended; older ones leave the stall guess to tell it.
  OnTransferEnd: (core, { peer, end }) => core.transfers.ended(peer, end),
};

// A mistake of the person (or of a face), told as it is, without a trace.
class CommandError extends Error {
  constructor(message, { keepInput = false } = {}) {
    super(message);
    this.keepInput = keepInput;
  }
}

class Core extends Publisher {
  constructor({ parvel, storage, options, fs = nodeFs, now = () => Date.now(), timers = globalThis,
    home = os.homedir(), cwd = () => process.cwd() }) {
    super();
    this.parvel = parvel;
    this.options = options;
    this.fs = fs;
    this.now = now;
    this.timers = timers;
    this.home = home;
    this.cwd = cwd;
    this.subscriptions = [];
    this.current = null;
    this.online = true;
    this.stopped = false;
    // Texts the person has seen whose READ waits until both ends are online.
    this.pendingReads = new Map();
    this.readQueue = [];
    this.readTimer = null;
    this.lastIncoming = -Infinity;
    this.unread = new Map();
    // Addresses where another key (or plaintext) was refused, until the
    // person accepts the new key: address -> the fingerprint seen ("" for plaintext).
    this.identityChanges = new Map();
    // The last security state read for each device key: what a device whose
    // address another device holds now is shown with.
    this.lastSecurity = new Map();
    fs.mkdirSync(options.data, { recursive: true });
    this.history = new History({ storage, folder: options.data, fs, now, timers });
    // Conversations of earlier versions were kept by address: those of a
    // device whose key is known move to it.
    this.history.migrate((address) => this.knownKeyAt(address));
    this.peers = new Peers(this.history.peers());
    this.outbox = new Outbox(this);
    for (const ip of this.history.conversations()) {
      this.unread.set(ip, this.history.conversation(ip).filter((entry) => isUnseen(entry)).length);
    }
    this.transfers = new Transfers(this);
    this.trust = new Trust(this);
    this.shares = new Shares(this);
  }

  // --- running -------------------------------------------------------------

  start() {
    for (const [name, handle] of Object.entries(ENGINE_EVENTS)) {
      if (typeof this.parvel[name] !== 'function') {
        continue;
      }
      this.subscriptions.push(this.parvel[name]((event) => this.guard(() => handle(this, event))));
    }
    if (typeof this.parvel.OnPeerIdentityChanged === 'function') {
      this.subscriptions.push(this.parvel.OnPeerIdentityChanged((event) => this.guard(() => this.identityChanged(event))));
    }
    // Named before it starts, so that the first description peers get has the name.
    if (this.options.name) {
      this.parvel.SetName(this.options.name);
    }
    this.parvel.Start();
    this.transfers.start();
    this.transfers.serveRestored();
  }

  // What a person should learn right after the start; faces call this once
  // they have shown who they are.
  reportStart() {
    if (this.history.damage) {
      this.notice({ kind: 'history-damaged', ...this.history.damage });
    }
    const unusable = this.transfers.checkDownloads();
    if (unusable) {
      this.notice({ kind: 'downloads-unusable', folder: this.options.downloads, reason: unusable });
    }
    if (this.transfers.restoredOffers) {
      this.notice({ kind: 'offers-restored', ...this.transfers.restoredOffers });
      this.transfers.restoredOffers = null;
    }
    const restored = this.transfers.offers.all().filter((offer) => offer.state === Transfer.INTERRUPTED);
    if (restored.length > 0) {
      this.notice({ kind: 'restored', offers: restored });
    }
  }

  // Writes what is pending and stops the engine. Safe to call twice.
  stop() {
    if (this.stopped) {
      return;
    }
    this.stopped = true;
    this.timers.clearTimeout(this.readTimer);
    this.transfers.stop();
    this.outbox.stop();
    this.shares.stopAll();
    for (const subscription of this.subscriptions) {
      subscription.remove();
    }
    try {
      this.history.flush();
    } finally {
      this.parvel.Stop();
    }
  }

  // --- what the faces read -------------------------------------------------

  self() {
    const self = this.parvel.GetPeerSelf();
    let nics = [];
    let error = null;
    try {
      nics = this.parvel.GetNICs();
    } catch (failure) {
      error = failure.message;
    }
    // The loopback address is no way for a peer to reach this machine.
    const reachable = nics.filter((nic) => !String(nic.mIp).startsWith('127.'));
    return { name: self.mName, online: self.mOnline, nics: reachable.map((nic) => ({ ip: nic.mIp, name: nic.mName })), error };
  }

  // The key a conversation is kept under for a device's key or an address it is known at.
  // An address no peer of this run is at yet belongs to the device the trust store knows there.
  keyOf(keyOrAddress) {
    const known = this.peers.get(keyOrAddress);
    if (known) {
      return known.key;
    }
    return (IPV4.test(String(keyOrAddress)) ? this.knownKeyAt(keyOrAddress) : null) ?? keyOrAddress;
  }

  // Where the engine speaks to a device now.
  addressOf(key) {
    return this.peers.addressOf(key);
  }

  // The fingerprint the engine's trust store holds for an address, or null.
  knownKeyAt(address) {
    if (typeof this.parvel.GetPeerSecurity !== 'function') {
      return null;
    }
    try {
      const state = this.parvel.GetPeerSecurity(address);
      return state?.mEncrypted && state.mFingerprint ? state.mFingerprint : null;
    } catch {
      return null;
    }
  }

  conversation(ip) {
    return this.history.conversation(this.keyOf(ip));
  }

  unreadCount(ip) {
    return this.unread.get(this.keyOf(ip)) ?? 0;
  }

  hasRunningTransfers() {
    return this.transfers.offers.running().length > 0;
  }

  // --- commands ------------------------------------------------------------

  // Runs one typed line for `face` (which shows what only a face can show:
  // help, lists, the history, and leaves on /quit). Answers { ok, keepInput }.
  execute(line, face) {
    const parsed = parseLine(line);
    try {
      switch (parsed.kind) {
        case 'empty':
          break;
        case 'error':
          throw new CommandError(parsed.message);
        case 'text':
          this.sendText(parsed.text);
          break;
        case 'command':
          COMMANDS[parsed.name].run({ core: this, face }, parsed.arg);
          break;
        default:
          break;
      }
      return { ok: true, keepInput: false };
    } catch (error) {
      this.fail(error?.message ?? String(error));
      return { ok: false, keepInput: Boolean(error?.keepInput) };
    }
  }

  requireChat(message = 'no chat open: /chat N picks a peer (see /peers)') {
    if (!this.current) {
      throw new CommandError(message, { keepInput: true });
    }
    return this.current;
  }

  openChat(which) {
    let ip = null;
    if (IPV4.test(String(which).trim())) {
      ip = String(which).trim();
    } else {
      const found = this.peers.find(which);
      if (found.error) {
        throw new CommandError(found.error);
      }
      ip = found.peer.key;
    }
    ip = this.keyOf(ip);
    this.current = ip;
    this.emit({ type: 'chat', ip });
  }

  // A face that shows several conversations at once names the peer; the
  // typed commands go to the open chat. A text for a peer known to be
  // offline, or written while earlier ones wait, waits in the queue.
  sendText(text, chat = this.requireChat()) {
    const ip = this.keyOf(chat);
    if (this.outbox.holds(ip)) {
      return this.outbox.queueText(ip, text);
    }
    const sent = this.parvel.SendText(this.addressOf(ip), text);
    const entry = this.history.append(ip, {
      guid: sent.mGuid, direction: Direction.OUT, kind: EntryKind.TEXT, text: sent.mText, timestamp: Number(sent.mTimestamp),
      name: 'me', status: Delivery.SENDING,
    });
    this.emit({ type: 'entry', ip, entry, added: true, previous: null });
    return entry;
  }

  sendFiles(line, ip = this.requireChat()) {
    return this.transfers.send(this.keyOf(ip), line);
  }

  // Sends again every text and offer of a conversation (the open one) that
  // failed or waits in the queue, now, whatever the peer's state looks like.
  retry(chat = this.requireChat()) {
    const ip = this.keyOf(chat);
    const texts = this.outbox.retry(ip);
    const offers = this.transfers.retry(ip);
    if (texts === 0 && offers === 0) {
      throw new CommandError('nothing failed in this chat');
    }
    this.notice({ kind: 'retried', ip, texts, offers });
    this.outbox.force(ip);
  }

  rename(name) {
    this.parvel.SetName(name);
    this.emit({ type: 'self' });
    this.notice({ kind: 'renamed', name });
  }

  setOnline(online) {
    this.parvel.SetOnline(online);
    this.online = online;
    this.emit({ type: 'self' });
    this.notice({ kind: 'online', online });
    if (online) {
      for (const ip of this.pendingReads.keys()) {
        this.sendReads(ip);
      }
    }
  }

  // How conversations with the peer at ip are protected, with a word for it; null when the engine cannot tell.
  // A device whose address another key answers at now is shown as it was
  // last known: the state at that address is the other device's.
  security(ip) {
    if (typeof this.parvel.GetPeerSecurity !== 'function') {
      return null;
    }
    const key = this.keyOf(ip);
    let state = this.parvel.GetPeerSecurity(this.addressOf(ip));
    const fingerprint = this.peers.get(key)?.fingerprint;
    if (fingerprint && state.mFingerprint !== fingerprint) {
      state = this.lastSecurity.get(fingerprint) ?? { ...state, mEncrypted: true, mVerified: false, mFingerprint: fingerprint, mCode: '' };
    } else if (state.mFingerprint) {
      this.lastSecurity.set(state.mFingerprint, state);
    }
    const label = state.mVerified ? 'encrypted, verified' : state.mEncrypted ? 'encrypted, not verified' : 'not encrypted';
    return { ...state, label };
  }

  // Whether a device's current address is still its own, by what this side
  // has heard and by the key the engine holds there now: the engine sends
  // to an address, so nothing meant for a device may go where another key
  // has answered since.
  holdsAddress(key) {
    if (!this.peers.holdsAddress(key)) {
      return false;
    }
    const peer = this.peers.get(key);
    const held = peer?.fingerprint ? this.knownKeyAt(peer.ip) : null;
    return held === null || held === peer.fingerprint;
  }

  // Refuses a command about a device's key while another device holds its
  // address: the engine would apply it to that one.
  requireAtAddress(peer) {
    const held = peer.fingerprint ? this.knownKeyAt(peer.ip) : null;
    if (held && held !== peer.fingerprint) {
      throw new CommandError(`${peer.name || peer.ip} is not at ${peer.ip} any more (another device answers there): ` +
        'its key can be verified or forgotten once it is found again');
    }
  }

  // "/verify N" shows both codes; "/verify N yes" marks the peer verified.
  verify(line) {
    const [which, answer, extra] = String(line).trim().split(/\s+/);
    if (extra !== undefined || (answer !== undefined && answer.toLowerCase() !== 'yes')) {
      throw new CommandError('usage: /verify N [yes]');
    }
    const { peer, error } = this.peers.find(which);
    if (error) {
      throw new CommandError(error);
    }
    this.requireAtAddress(peer);
    const own = typeof this.parvel.GetFingerprintCode === 'function' ? this.parvel.GetFingerprintCode() : '';
    const state = this.security(peer.key);
    if (!own || !state?.mEncrypted) {
      throw new CommandError(`${peer.name || peer.ip} is not encrypted: there is no key to compare`);
    }
    if (answer === undefined) {
      const changed = this.identityChanges.has(peer.key) ? ` That is the code of the key known before; the device there now ` +
        `shows ${this.codeOf(this.identityChanges.get(peer.key))}: /forget ${peer.index} accepts it.` : '';
      this.notice({ kind: 'security', ip: peer.ip, actions: changed ? ['forget'] : ['confirm'],
        message: `Codes: this machine ${own}; ${peer.name || peer.ip} ${state.mCode}. ` +
          `If ${peer.name || peer.ip} reads out the same code, /verify ${peer.index} yes.${changed}` });
      return;
    }
    this.parvel.MarkPeerVerified(peer.ip);
    // Every face shows the peer as verified now (and what that allows).
    this.emit({ type: 'peer', peer, fresh: false, changed: true, cameOnline: false, wentOffline: false });
    this.notice({ kind: 'security', message: `${peer.name || peer.ip} is verified` });
  }

  // The words for a key that was refused: its code, where the engine can tell it.
  codeOf(fingerprint) {
    if (!fingerprint) {
      return 'no key (it spoke without encryption)';
    }
    const code = typeof this.parvel.GetCodeOfFingerprint === 'function' ? this.parvel.GetCodeOfFingerprint(fingerprint) : '';
    return code ? `another key, code ${code}` : 'another key';
  }

  forgetKey(which) {
    const { peer, error } = this.peers.find(which);
    if (error) {
      throw new CommandError(error);
    }
    this.requireAtAddress(peer);
    if (typeof this.parvel.ForgetPeer !== 'function' || !this.parvel.ForgetPeer(peer.ip)) {
      throw new CommandError(`no key is known for ${peer.name || peer.ip}`);
    }
    const changed = this.identityChanges.delete(peer.key);
    this.emit({ type: 'peer', peer, fresh: false, changed: true, cameOnline: false, wentOffline: false });
    this.notice({ kind: 'security', message: `The key of ${peer.name || peer.ip} is forgotten: the next one it shows is trusted` });
    if (changed) {
      // What was refused for the key that changed goes again, to the key now trusted.
      const texts = this.outbox.retry(peer.key);
      const offers = this.transfers.retry(peer.key);
      if (texts + offers > 0) {
        this.outbox.force(peer.key);
      }
    }
  }

  identityChanged({ known, seenFingerprint }) {
    if (seenFingerprint && known.mFingerprint) {
      this.anotherDevice(known, seenFingerprint);
      return;
    }
    // An engine that names no key in its peer records knows the device by its address.
    const peer = this.peers.get(this.peers.keyOf(known)) ?? this.peers.get(known.mIp);
    const who = peer ? `${peer.name || known.mIp} (${known.mIp})` : known.mIp;
    const how = seenFingerprint ? 'with another key' : 'without encryption';
    this.identityChanges.set(peer?.key ?? this.peers.keyOf(known), seenFingerprint ?? '');
    if (peer) {
      // Faces that show the peer's security state show it again.
      this.emit({ type: 'peer', peer, fresh: false, changed: true, cameOnline: false, wentOffline: false });
    }
    // Short enough for one line of a terminal: the commands are what matters.
    const which = peer?.index ?? known.mIp;
    this.notice({ kind: 'identity-changed', ip: known.mIp, message: `The identity of ${who} changed: it spoke ${how}; ` +
      `nothing was exchanged. /verify ${which} compares codes, /forget ${which} accepts the new key.` });
  }

  // Another key answered where a known device was: the engine keeps the two
  // apart, so the other one is a new device of its own, and what waits for
  // the known one stays queued until it is found elsewhere.
  anotherDevice(known, seenFingerprint) {
    this.lastSecurity.set(known.mFingerprint, known);
    const atAddress = this.peers.get(known.mIp);
    const peer = this.peers.get(known.mFingerprint) ?? (atAddress && atAddress.key !== seenFingerprint ? atAddress : null);
    const name = peer?.name || known.mIp;
    if (peer && peer.online && peer.ip === known.mIp) {
      peer.online = false;
      this.emit({ type: 'peer', peer, fresh: false, changed: true, cameOnline: false, wentOffline: true });
    }
    this.notice({ kind: 'identity-changed', ip: known.mIp, actions: ['verify'], message: `Another device answered at ${known.mIp}, where ` +
      `${name} was: it showed ${this.codeOf(seenFingerprint)} and is listed as a new device, not verified. Nothing meant ` +
      `for ${name} went to it; what waits for ${name} stays queued until it is found again.` });
  }

  addPeer(ip) {
    if (!IPV4.test(ip)) {
      throw new CommandError(`'${ip}' is not an IPv4 address`);
    }
    this.parvel.AddCandidate(ip);
    this.notice({ kind: 'asking', ip });
  }

  discover() {
    this.parvel.Broadcast();
    this.notice({ kind: 'looking' });
  }

  // The person has these entries of a conversation in front of them: they
  // are no longer unread, and the peer learns that its texts were read (at
  // once, or when both ends are online).
  markShown(chat, guids) {
    const ip = this.keyOf(chat);
    let seen = 0;
    for (const guid of guids) {
      const entry = this.history.find(ip, guid);
      if (!entry || entry.direction !== Direction.IN) {
        continue;
      }
      if (isUnseen(entry)) {
        this.history.update(ip, entry, { seen: true });
        ++seen;
      }
      if (entry.kind === EntryKind.TEXT && entry.status !== Delivery.READ) {
        if (!this.pendingReads.has(ip)) {
          this.pendingReads.set(ip, new Set());
        }
        this.pendingReads.get(ip).add(guid);
      }
    }
    if (seen > 0) {
      this.setUnread(ip, Math.max(0, this.unreadCount(ip) - seen));
    }
    this.sendReads(ip);
  }

  sendReads(ip) {
    const pending = this.pendingReads.get(ip);
    const peer = this.peers.get(ip);
    if (!pending || !this.online || !peer?.online) {
      return;
    }
    this.pendingReads.delete(ip);
    for (const guid of pending) {
      this.readQueue.push([ip, guid]);
    }
    this.drainReads();
  }

  // Each READ is a conversation of its own in the engine, and the engine is
  // slow to take them while texts pour in: they wait until the texts pause,
  // and then go out a few at a time, so that typing stays quick.
  drainReads() {
    if (this.readTimer) {
      return;
    }
    const quiet = this.now() - this.lastIncoming;
    const batch = quiet >= READS_QUIET_MS ? this.readQueue.splice(0, READS_AT_ONCE) : [];
    for (const [ip, guid] of batch) {
      this.parvel.UpdateMessageStatus(this.addressOf(ip), { mGuid: guid, mType: Delivery.READ });
      this.history.setStatus(ip, guid, Delivery.READ);
    }
    if (this.readQueue.length > 0 && !this.stopped) {
      this.readTimer = this.timers.setTimeout(() => {
        this.readTimer = null;
        this.guard(() => this.drainReads());
      }, quiet >= READS_QUIET_MS ? READS_EVERY_MS : READS_QUIET_MS - quiet);
    }
  }

  setUnread(ip, count) {
    if (this.unreadCount(ip) !== count) {
      this.unread.set(ip, count);
      this.emit({ type: 'unread', ip, count });
    }
  }

  // --- engine events -------------------------------------------------------

  peerChanged(record) {
    const change = this.peers.remember(record);
    if (change.fresh) {
      this.history.savePeers(this.peers.order);
    }
    if (!change.changed) {
      return change.peer;
    }
    this.emit({ type: 'peer', ...change });
    const key = deviceKey(change.peer);
    if (change.wentOffline) {
      this.transfers.peerWentOffline(key);
    }
    if (change.cameOnline || change.fresh) {
      this.sendReads(key);
      this.outbox.drain(key);
    }
    return change.peer;
  }

  textReceived(record, text) {
    this.lastIncoming = this.now();
    const key = deviceKey(this.peerChanged(record));
    if (this.history.find(key, text.mGuid)) {
      return;
    }
    const entry = this.history.append(key, {
      guid: text.mGuid, direction: Direction.IN, kind: EntryKind.TEXT, text: text.mText, timestamp: Number(text.mTimestamp),
      name: record.mName, status: Delivery.DELIVERED, seen: false,
    });
    this.setUnread(key, this.unreadCount(key) + 1);
    this.emit({ type: 'entry', ip: key, entry, added: true, previous: null });
  }

  // Adds an incoming entry that counts as unread until shown.
  appendIncoming(ip, entry) {
    this.history.append(ip, { ...entry, seen: false });
    this.setUnread(ip, this.unreadCount(ip) + 1);
    this.emit({ type: 'entry', ip, entry: this.history.find(ip, entry.guid), added: true, previous: null });
  }

  // An engine error about a transfer is told with the transfer; any other as
  // it is. Older engines give no code.
  engineError(error) {
    const record = { mMessage: String(error?.mMessage ?? error), mCode: error?.mCode ?? '' };
    if (!this.transfers.engineError(record)) {
      this.notice({ kind: 'error', message: record.mMessage });
    }
  }

  statusChanged(peer, status) {
    // An offer that ended has nothing more to fail: the FAILED of its end
    // signal, undeliverable to a peer that went away, is not the offer's.
    if (status.mType === Delivery.FAILED && this.transfers.hasSettled(status.mGuid)) {
      return;
    }
    const key = this.peers.keyOf(peer);
    const queued = this.outbox.statusChanged(key, status, peer?.mIp ?? null);
    if (queued !== null) {
      this.transfers.announcementStatus(key, status);
      return;
    }
    const previous = this.history.find(key, status.mGuid)?.status ?? null;
    const entry = this.history.setStatus(key, status.mGuid, status.mType);
    if (entry) {
      this.emit({ type: 'entry', ip: key, entry, added: false, previous });
    }
    this.transfers.announcementStatus(key, status);
  }
}

function isUnseen(entry) {
  return entry.direction === Direction.IN && !entry.seen && entry.status !== Delivery.READ;
}

module.exports = { Core, CommandError, IPV4, ENGINE_EVENTS };
