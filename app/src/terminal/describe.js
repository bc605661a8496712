'use strict';
// The wording of the terminal faces: one line of text for each thing the
// core reports. Everything that came from the network (names, texts, file
// names, error texts) passes through sanitize().

const { visible: sanitize } = require('../visible.js');
const { Delivery, Direction, Transfer } = require('../core/states.js');
const { formatSize, formatProgress, formatTime } = require('../format.js');
const { STALLED_MS } = require('../core/transfers.js');
const { resumable } = require('./layout.js');
const { failureWords, noticeView, offerStatus, peerView, verificationNote } = require('../core/viewmodel.js');

function shorten(text, length = 40) {
  const flat = sanitize(text);
  return flat.length > length ? `${flat.slice(0, length - 1)}…` : flat;
}

// known: a name the engine gave with an event, for a peer not listed yet.
function peerName(core, ip, known = null) {
  const peer = core.peers.get(ip);
  if (peer) {
    return sanitize(peer.name);
  }
  return known === null || known === undefined ? ip : sanitize(known);
}

function peerLabel(core, ip) {
  const peer = core.peers.get(ip);
  return peer ? `${sanitize(peer.name)} (${peer.ip})` : ip;
}

function peerLine({ peer, fresh }) {
  return `${fresh ? '+' : '*'} peer ${peer.index}: ${sanitize(peer.name)} at ${peer.ip}, ${peer.online ? 'online' : 'offline'}`;
}

function who(entry) {
  return entry.direction === Direction.OUT ? 'me' : sanitize(entry.name);
}

// An entry as the history shows it, its state at the end.
function entryLine(entry) {
  const status = entry.direction === Direction.OUT ? `  [${String(entry.status).toLowerCase()}]` : '';
  // A text of several lines goes on, indented, on lines of its own.
  const time = formatTime(entry.timestamp);
  const text = sanitize(entry.text, { lines: true }).split('\n').join(`\n${' '.repeat(time.length + 1)}`);
  return `${time} ${who(entry)}: ${text}${status}`;
}

function statusLine(core, ip, entry) {
  const again = { [Delivery.FAILED]: ' (/retry sends it again)', [Delivery.QUEUED]: ' (goes out when the peer is back; /retry sends it now)' }[
    entry.status] ?? '';
  return `~ ${String(entry.status).toLowerCase()}: "${shorten(entry.text)}" to ${peerName(core, ip)}${again}`;
}

// "name (size)" for one file, "photos/ (3 files, size)" for several.
function isGroup(offer) {
  return offer.files.length > 1 || Boolean(offer.folder);
}

function offerWhat(offer) {
  const count = offer.files.length;
  return isGroup(offer)
    ? `${sanitize(offer.name)} (${count} file${count === 1 ? '' : 's'}, ${formatSize(offer.size)})`
    : `${sanitize(offer.files[0].name)} (${formatSize(offer.size)})`;
}

function offerName(offer) {
  return sanitize(isGroup(offer) ? offer.name : offer.files[0].name);
}

// The line for an offer's change, or null when the line mode says nothing.
function offerLine(core, offer, what, detail) {
  const id = offer.id;
  const incoming = offer.direction === Direction.IN;
  switch (what) {
    case 'offered':
      return incoming
        ? `? file ${id} offered by ${peerName(core, offer.ip)} (${core.addressOf(offer.ip)}): ${offerWhat(offer)}: ` +
          `/accept ${id} or /decline ${id}`
        : `> file ${id} offered to ${peerLabel(core, offer.ip)}: ${offerWhat(offer)}`;
    case 'accepted':
      return `< file ${id} accepted: saving to ${sanitize(offer.savedTo)}`;
    case 'declined':
      return offer.reason ? `x file ${id} ${sanitize(offer.reason)}: ${offerName(offer)}` : `< file ${id} declined`;
    case 'cancelled':
      return `x file ${id} ${offer.reason ? sanitize(offer.reason) : 'cancelled'}${resumable(offer) ? ' (/resume continues it)' : ''}`;
    case 'queued':
      return `~ file ${id} queued for ${peerName(core, offer.ip)}: ${offerName(offer)} (goes out when the peer is back; /retry sends it now)`;
    case 'preparing':
      return `> file ${id} preparing: ${offerName(offer)} (computing its checksum before it is offered)`;
    case 'resuming':
      return `< file ${id} resuming at ${formatSize(detail?.have ?? 0)} into ${sanitize(offer.savedTo)}`;
    case 'stalled':
      return `x file ${id} stalled: nothing moved for ${Math.round(STALLED_MS / 1000)} s` +
        `${incoming ? ' (/resume asks for it again, /cancel stops it)' : ''}`;
    case 'interrupted':
      return `x file ${id} interrupted${incoming ? ' (/resume continues it)' : ''}`;
    case 'failed':
      if (offer.reason) {
        const why = sanitize(failureWords(offer));
        return `x file ${id} ${incoming ? 'from' : 'to'} ${peerName(core, offer.ip, offer.peerName)} failed: ${offerName(offer)}: ${why}` +
          `${resumable(offer) ? ' (/resume continues it)' : ''}`;
      }
      return `x file ${id} could not be offered to ${peerName(core, offer.ip)}: ${offerName(offer)} (/retry offers it again)`;
    case 'progress':
      return `= file ${id} ${incoming ? 'receiving from' : 'sending to'} ${peerName(core, offer.ip, offer.peerName)}: ${offerName(offer)} ` +
        `${formatProgress(offer.current, offer.size, offer.meter.rate())}`;
    case 'done':
      return `= file ${id} ${incoming ? 'received from' : 'sent to'} ${peerName(core, offer.ip, offer.peerName)}: ${offerName(offer)} ` +
        `${formatProgress(offer.size, offer.size, 0)}${verificationNote(offer)}`;
    default:
      return null;
  }
}

function transferLine(core, offer) {
  const way = offer.direction === Direction.IN ? 'from' : 'to';
  const where = offer.direction === Direction.IN && offer.savedTo ? ` -> ${sanitize(offer.savedTo)}` : '';
  return `  file ${offer.id} ${way} ${peerLabel(core, offer.ip)}: ${offerWhat(offer)} ${sanitize(offerStatus(offer).text)}${where}`;
}

// A notice as the view model words it: an error marked with "!", then the
// command that goes on from there. Notices meant for the page alone (what a
// command typed there shows) are not printed.
function noticeLine(notice) {
  if (notice.kind === 'info') {
    return null;
  }
  const { level, text, hint } = noticeView(notice);
  return `${level === 'error' && notice.kind !== 'security' ? '! ' : ''}${sanitize(text)}${hint ?? ''}`;
}

// How a trusted peer is shown in the lists; '' for one that is not.
function trustWords(core, peer) {
  const { trustLimit } = peerView(core, peer);
  return trustLimit ? `  trusted: offers up to ${trustLimit} accepted without asking` : '';
}

function selfLine(self) {
  const addresses = self.nics.map((nic) => `${nic.ip} (${sanitize(nic.name)})`).join(', ') || 'none';
  return `This machine: ${sanitize(self.name)}, ${self.online ? 'online' : 'offline'}; addresses: ${addresses}`;
}

module.exports = {
  shorten, peerName, peerLabel, peerLine, who, entryLine, statusLine, offerLine, offerWhat, offerName, transferLine,
  noticeLine, selfLine, trustWords, isGroup, sanitizeText: sanitize,
};
