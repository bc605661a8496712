'use strict';
// The one view model: what every face shows, computed here from the core's
// state as plain data (peers, conversation entries with their marks, offers
// with the words for where they stand, notices), and nothing of the core's
// insides (meters, timers, the engine's records). The terminal faces lay it
// out in rows, the page in elements; neither has rules of its own about what
// a state is called or which commands fit it. Texts from peers come out
// made visible (visible.js: no control, bidirectional override or invisible
// character survives); the page inserts them as text.
//
// A tone says what kind of news a thing is ('good', 'bad', 'waiting', 'act',
// 'dim' or ''); each face has its colours for them. A hint is the typed
// command that answers it, for the faces that are typed to.

const { Delivery, Direction, EntryKind, Transfer, Verification, isRunning } = require('./states.js');
const { formatSize, formatSpeed, formatDuration, formatTime } = require('../format.js');
const { PLAIN_WARNING } = require('../cli/share.js');
const { runFigures } = require('./offers.js');
const { Phase, canResume, reasonText } = require('./offerstate.js');
const { visible } = require('../visible.js');
const { deviceKey } = require('./peers.js');

// Each sent message's state, as it is shown after it.
const DELIVERY = {
  [Delivery.QUEUED]: { mark: '◷ queued', tone: 'waiting' },
  [Delivery.SENDING]: { mark: '· sending', tone: 'dim' },
  [Delivery.SENT]: { mark: '✓ sent', tone: 'dim' },
  [Delivery.DELIVERED]: { mark: '✓✓ delivered', tone: '' },
  [Delivery.READ]: { mark: '✓✓ read', tone: 'good' },
  [Delivery.FAILED]: { mark: '✗ failed', tone: 'bad', hint: '/retry' },
  [Delivery.CANCELLED]: { mark: '✗ cancelled', tone: 'dim' },
};

function deliveryView(status) {
  return DELIVERY[status] ?? { mark: String(status ?? '').toLowerCase(), tone: 'dim' };
}

const VERIFICATIONS = {
  [Verification.VERIFIED]: '✓ verified', [Verification.MISMATCH]: '✗ checksum mismatch', [Verification.UNVERIFIED]: 'unverified',
};

// The systems the engine names; one it cannot tell says nothing (every
// peer of this program announces "I").
const SYSTEMS = { WINDOWS: 'Windows', MAC: 'Mac' };

function systemLabel(os) {
  return SYSTEMS[os] ?? '';
}

// What the receiving end's checksums said of a finished transfer. An upload
// says it only when the receiver told that every file agreed (a receiver that
// cannot tell leaves it unsaid).
function verificationNote(offer) {
  const verified = offer.files.every((file) => file.verification === Verification.VERIFIED);
  if (offer.direction !== Direction.IN) {
    return verified ? ' · verified' : '';
  }
  return verified ? ' · verified' : ' · unverified';
}

// Why an offer failed, in words (without the word "failed").
function failureWords(offer) {
  if (offer.why?.code === 'failed') {
    return offer.why.message ?? '';
  }
  if (offer.why?.code === 'undelivered') {
    return '';
  }
  return reasonText(offer.why) ?? '';
}

function tookWords(offer) {
  const { seconds, average } = runFigures(offer);
  if (!Number.isFinite(seconds)) {
    return 'done';
  }
  const speed = average > 0 ? ` (${formatSpeed(average)} on average)` : '';
  return `done in ${seconds < 1 ? 'under a second' : formatDuration(seconds)}${speed}`;
}

// Where an offer stands, in words, with its tone and the command that goes
// on from there: { text, tone, hint }.
function offerStatus(offer) {
  const incoming = offer.direction === Direction.IN;
  const id = offer.id;
  const resume = incoming && canResume(offer) && offer.files.some((file) => file.path);
  switch (offer.state) {
    case Transfer.OFFERED:
      return incoming ? { text: 'offered', tone: 'act', hint: `: /accept ${id} or /decline ${id}` }
        : { text: 'offered, waiting for an answer', tone: 'dim', hint: '' };
    case Transfer.PREPARING: {
      const hashed = offer.size > 0 ? ` ${Math.floor(((offer.hashed ?? 0) / offer.size) * 100)}%` : '';
      return { text: `preparing (checksum${hashed})`, tone: 'dim', hint: '' };
    }
    case Transfer.QUEUED:
      return { text: 'queued: goes out when the peer is back', tone: 'waiting', hint: ' (/retry sends it now)' };
    case Transfer.DECLINED:
      return { text: offer.reason ?? 'declined', tone: 'dim', hint: '' };
    case Transfer.CANCELLED:
      return { text: offer.reason ?? 'cancelled', tone: 'waiting', hint: resume ? `: /resume ${id} continues it` : '' };
    case Transfer.INTERRUPTED:
      return { text: 'interrupted', tone: 'waiting', hint: incoming ? `: /resume ${id} continues it` : '' };
    case Transfer.FAILED: {
      const why = failureWords(offer);
      const undelivered = offer.phase === Phase.FAILED && offer.why?.code === 'undelivered';
      return { text: undelivered ? 'could not be offered' : `failed${why ? `: ${why}` : ''}`, tone: 'bad',
        hint: resume ? ` (/resume ${id})` : (undelivered ? ' (/retry)' : '') };
    }
    case Transfer.DONE:
      return { text: `${tookWords(offer)}${verificationNote(offer)}`, tone: 'good', hint: '' };
    default: {
      const stalled = offer.stalled && isRunning(offer.state);
      return { text: `${offer.state}${stalled ? ' · stalled: nothing moved for a while' : ''}`, tone: stalled ? 'waiting' : '',
        hint: stalled && incoming ? ` (/resume ${id} asks again)` : '' };
    }
  }
}

// The commands that fit the moment, for the faces that are typed to: an
// offer to answer, a transfer to cancel, what failed in the open chat.
function commandHints(core) {
  const hints = [];
  const offers = core.transfers.offers.all().filter((offer) => !offer.collecting);
  const waiting = offers.findLast((offer) => offer.direction === Direction.IN && offer.phase === Phase.OFFERED);
  if (waiting) {
    hints.push(`/accept ${waiting.id} · /decline ${waiting.id}`);
  }
  const running = offers.findLast((offer) => isRunning(offer.state));
  if (running) {
    hints.push(`/cancel ${running.id}`);
  }
  if (!core.current) {
    hints.push('/chat N opens a chat');
    return hints;
  }
  if (core.conversation(core.current).some((entry) => [Delivery.FAILED, Delivery.QUEUED].includes(entry.status))) {
    hints.push('/retry');
  }
  if (core.identityChanges?.has(core.current)) {
    const index = core.peers.get(core.current)?.index ?? core.current;
    hints.push(`/verify ${index} · /forget ${index}`);
  }
  hints.push('Enter sends · /send-file PATH');
  return hints;
}

const IMAGE_TYPES = {
  '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp',
  '.bmp': 'image/bmp', '.avif': 'image/avif',
};

function imageType(name) {
  const match = /\.[^./\\]+$/.exec(String(name ?? '').toLowerCase());
  return match ? IMAGE_TYPES[match[0]] ?? null : null;
}

function selfView(self) {
  const nics = self.nics.map((nic) => ({ ...nic, name: visible(nic.name) }));
  return { name: visible(self.name), online: self.online, nics, error: self.error };
}

// Two devices that go by one name are told apart by their state and the
// code of their key: one of them may be impersonating the other. Null when
// the name is the peer's own.
function deviceNote(core, peer) {
  const name = String(peer.name ?? '').toLowerCase();
  const twins = core.peers.all().filter((other) => other !== peer && String(other.name ?? '').toLowerCase() === name);
  if (twins.length === 0) {
    return null;
  }
  const security = core.security?.(deviceKey(peer));
  const code = peer.fingerprint && typeof core.parvel?.GetCodeOfFingerprint === 'function'
    ? core.parvel.GetCodeOfFingerprint(peer.fingerprint) : '';
  const state = !security?.mEncrypted ? 'not encrypted' : security.mVerified ? 'verified' : 'new device, not verified';
  return code ? `${state}, code ${code}` : state;
}

function peerView(core, peer) {
  const note = deviceNote(core, peer);
  const trustLimit = core.trust?.limitOf(peer) ?? null;
  const view = { index: peer.index, ip: peer.ip, addresses: [...(peer.addresses ?? [peer.ip])], name: visible(peer.name),
    online: peer.online, os: peer.os, system: systemLabel(peer.os), unread: core.unreadCount(deviceKey(peer)), note,
    trusted: trustLimit !== null, trustLimit: trustLimit !== null ? formatSize(trustLimit) : null };
  // How conversations with it are protected, when the engine can tell; a key
  // that changed waits for the person to compare codes and accept it.
  const security = core.security?.(deviceKey(peer));
  const identityChanged = Boolean(core.identityChanges?.has(deviceKey(peer)));
  return security ? { ...view, security: security.label, encrypted: Boolean(security.mEncrypted), verified: Boolean(security.mVerified),
    identityChanged } : view;
}

// `report`: the page tells the core when it has shown this entry (it is
// unread, or a text whose READ has not gone out).
function entryView(entry) {
  const incoming = entry.direction === Direction.IN;
  return {
    guid: entry.guid, direction: entry.direction, kind: entry.kind, text: visible(entry.text, { lines: true }), timestamp: entry.timestamp,
    name: visible(entry.name), status: entry.status ?? null, ...(incoming ? {} : { mark: deliveryView(entry.status).mark }),
    report: incoming && (!entry.seen || (entry.kind === EntryKind.TEXT && entry.status !== Delivery.READ)),
  };
}

function finite(value) {
  return Number.isFinite(value) ? value : null;
}

// Only a file that arrived whole can be opened from the page.
function fileView(offer, file, index) {
  const openable = offer.direction === Direction.IN && Boolean(file.path) && file.state === Transfer.DONE;
  return {
    name: visible(file.name), size: file.size, sizeText: formatSize(file.size), current: file.state === Transfer.DONE ? file.size : file.current, state: file.state,
    verification: file.verification ?? null, verificationText: file.verification ? VERIFICATIONS[file.verification] ?? file.verification : null,
    url: openable ? `/files/${offer.id}/${index}` : null, image: openable && imageType(file.name) !== null,
  };
}

// The figures as the terminal shows them, so that both faces say the same.
// A preparing offer's bar shows how much of it has been hashed.
function figures(offer, rate, left) {
  const { seconds, average } = runFigures(offer);
  const took = Number.isFinite(seconds) ? seconds : null;
  const current = offer.state === Transfer.PREPARING ? offer.hashed ?? 0 : offer.current;
  return {
    size: formatSize(offer.size), current: formatSize(current),
    percent: offer.size > 0 ? Math.floor((Math.min(current, offer.size) / offer.size) * 100) : (offer.state === Transfer.DONE ? 100 : 0),
    speed: rate !== null ? formatSpeed(rate) : null, left: finite(left) !== null ? formatDuration(left) : null,
    took: took !== null ? formatDuration(took) : null, average: average > 0 ? formatSpeed(average) : null,
  };
}

function offerView(core, offer) {
  const rate = finite(offer.meter?.rate());
  const left = rate > 0 && offer.size >= offer.current ? (offer.size - offer.current) / rate : null;
  return {
    id: offer.id, guid: offer.files[0]?.guid ?? null, direction: offer.direction, ip: core.addressOf(offer.ip),
    peerName: visibleOrNull(core.peers.get(offer.ip)?.name ?? offer.peerName),
    name: visible(offer.name), group: offer.files.length > 1 || Boolean(offer.folder), size: offer.size, current: offer.current,
    state: offer.state, phase: offer.phase, stalled: Boolean(offer.stalled), cleared: Boolean(offer.cleared), reason: visibleOrNull(offer.reason),
    status: { ...offerStatus(offer), text: visible(offerStatus(offer).text) },
    rate, left: finite(left), startedAt: offer.startedAt ?? null, finishedAt: offer.finishedAt ?? null,
    figures: figures(offer, rate, left),
    savedTo: offer.direction === Direction.IN ? visibleOrNull(offer.savedTo) : null,
    // Where the download is: written to while it runs, saved once whole.
    saved: savedLabel(offer),
    files: offer.files.map((file, index) => fileView(offer, file, index)),
    actions: core.transfers.actions(offer),
  };
}

function visibleOrNull(value) {
  return value === null || value === undefined ? null : visible(value);
}

function savedLabel(offer) {
  if (offer.direction !== Direction.IN || !offer.savedTo) {
    return null;
  }
  if (offer.state === Transfer.DONE) {
    return `saved to ${visible(offer.savedTo)}`;
  }
  return [Transfer.RECEIVING, Transfer.INTERRUPTED].includes(offer.state) || (offer.state === Transfer.FAILED && offer.files.some((file) => file.part))
    ? `saving to ${visible(offer.savedTo)}` : null;
}

function plural(count, word) {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// A notice in words; `level` tells an error from news, `hint` is the typed
// command that goes on from there.
function noticeView(notice) {
  const error = (text, hint = '') => ({ kind: notice.kind, level: 'error', text: visible(text), ...(hint ? { hint } : {}) });
  const info = (text, hint = '') => ({ kind: notice.kind, level: 'info', text: visible(text), ...(hint ? { hint } : {}) });
  switch (notice.kind) {
    case 'error':
      return error(String(notice.message));
    case 'identity-changed':
      // The page answers it with buttons: compare codes, accept the new key (another device at the address has
      // only codes to compare: it is a device of its own).
      return { ...error(String(notice.message)), ip: notice.ip, actions: notice.actions ?? ['verify', 'forget'] };
    case 'security':
      return { ...info(String(notice.message)), ...(notice.ip ? { ip: notice.ip } : {}), ...(notice.actions ? { actions: notice.actions } : {}) };
    case 'renamed':
      return info(`This machine is now called ${notice.name}`);
    case 'online':
      return info(notice.online ? 'You now appear online.' : 'You now appear offline.');
    case 'asking':
      return info(`Asking ${notice.ip}…`);
    case 'looking':
      return info('Looking for peers…');
    case 'cleared':
      return info(`${plural(notice.count, 'finished transfer')} cleared from the list`);
    case 'retried':
      return info(`Sending again: ${plural(notice.texts, 'text')}, ${plural(notice.offers, 'offer')}`);
    case 'history-damaged':
      return error(`The history database was damaged: the damaged file is kept as ${notice.copy}; ` +
        `${plural(notice.conversations, 'conversation')} (${plural(notice.entries, 'message')}) recovered`);
    case 'downloads-unusable':
      return error(`The downloads folder ${notice.folder} cannot be used: ${notice.reason} (accepting fails until it can; see --downloads)`);
    case 'offers-restored': {
      const served = notice.served.length > 0 ? [`${plural(notice.served.length, 'offer')} of the last run offered again`] : [];
      const refused = notice.refused.map((offer) => `${offer.name} (file ${offer.id}) is no longer offered: ${offer.reason}`);
      return (refused.length > 0 ? error : info)([...served, ...refused].join('; '));
    }
    case 'restored':
      return info(`${plural(notice.offers.length, 'download')} cut short in the last run: ` +
        `${notice.offers.map((offer) => `${offer.name} (file ${offer.id})`).join(', ')}`, ' (/resume N continues one)');
    default:
      return info(String(notice.message ?? notice.kind));
  }
}

// A link for browsers as the page shows it: where it is, what protects it,
// until when, and each transfer as it went last. A link that the service
// serves reaches a face attached to it as this view already.
function shareView(share) {
  if (share.view) {
    return share.view;
  }
  const { server } = share;
  const transfers = [...share.transfers.values()].map((transfer) => ({
    id: transfer.id, kind: transfer.kind, address: transfer.address, name: visible(transfer.name), size: transfer.size, current: transfer.current,
    state: transfer.state, reason: visibleOrNull(transfer.reason), saved: visibleOrNull(transfer.saved),
    percent: transfer.size > 0 ? Math.floor((100 * Math.min(transfer.current, transfer.size)) / transfer.size) : 100,
  }));
  return {
    kind: share.kind, link: share.link, links: server.links, pin: server.access.pin ?? null, https: Boolean(server.tls),
    code: server.identity?.code ?? null, certificateFingerprint: server.identity?.certificateFingerprint ?? null,
    warning: server.tls ? null : PLAIN_WARNING, endsAt: server.endsAt, endsText: formatTime(server.endsAt),
    files: share.kind === 'share' ? server.set.files.length : null, size: share.kind === 'share' ? formatSize(server.set.totalSize) : null,
    maxSize: share.kind === 'inbox' ? formatSize(server.inbox.maxSize) : null,
    qr: `/api/share/${share.kind}/qr.svg`, transfers,
  };
}

function snapshot(core, notices) {
  return {
    self: selfView(core.self()),
    peers: core.peers.all().map((peer) => peerView(core, peer)),
    // Conversations with peers not heard of in this run, from the history.
    conversations: core.history.conversations().map((ip) => ({
      ip: core.addressOf(ip), unread: core.unreadCount(ip),
      name: visibleOrNull(core.conversation(ip).findLast((entry) => entry.direction === Direction.IN)?.name),
    })),
    offers: core.transfers.offers.all().filter((offer) => !offer.collecting).map((offer) => offerView(core, offer)),
    notices,
    downloads: core.options.downloads,
    shares: core.shares.list().map(shareView),
  };
}

module.exports = {
  DELIVERY, deliveryView, offerStatus, failureWords, verificationNote, systemLabel, commandHints,
  imageType, selfView, peerView, entryView, offerView, noticeView, shareView, snapshot, deviceNote,
};
