'use strict';
// The one-shot jobs, run against a core: in the service's process for a
// client of its socket, or in the command's own process with a short-lived
// engine. Each reports its news through report(event) and ends with an
// outcome (see outcomes.js).

const fs = require('node:fs');
const path = require('node:path');
const { IPV4 } = require('../core/core.js');
const { Delivery, Direction, Transfer } = require('../core/states.js');
const { chooseDownloadPath } = require('../core/downloads.js');
const { peerView, offerView, offerSummary, fileView } = require('../service/views.js');
const { outcome } = require('./outcomes.js');

const PROGRESS_EVERY_MS = 100;
const FREQUENT = new Set(['progress', 'preparing']);
// How often an offer in the queue is looked at again while its command waits for the peer.
const QUEUED_CHECK_MS = 250;

// What a face shows itself has no place in a job: the lists go nowhere.
const SILENT_FACE = Object.freeze({ showHelp() {}, showPeers() {}, showTransfers() {}, showHistory() {}, quit() {} });

// Runs a typed command line of the core; throws its error notice as an Error.
function runLine(core, line) {
  let failure = null;
  const unsubscribe = core.on((change) => {
    if (change.type === 'notice' && change.notice.kind === 'error') {
      failure ??= change.notice.message;
    }
  });
  try {
    const answer = core.execute(line, SILENT_FACE);
    if (!answer.ok) {
      throw new Error(failure ?? `'${line}' failed`);
    }
  } finally {
    unsubscribe();
  }
}

// Resolves with what decide(change) first answers other than undefined
// (checked once at once with null, and with null again every everyMs when
// given), or with onTimeout() after timeoutMs.
function watch(core, decide, { timeoutMs = null, onTimeout = () => null, everyMs = null, timers = globalThis } = {}) {
  return new Promise((resolve) => {
    let timer = null;
    let ticker = null;
    let unsubscribe = () => {};
    const finish = (value) => {
      timers.clearTimeout(timer);
      timers.clearInterval(ticker);
      unsubscribe();
      resolve(value);
    };
    const first = decide(null);
    if (first !== undefined) {
      resolve(first);
      return;
    }
    unsubscribe = core.on((change) => {
      const answer = decide(change);
      if (answer !== undefined) {
        finish(answer);
      }
    });
    if (timeoutMs !== null) {
      timer = timers.setTimeout(() => finish(onTimeout()), timeoutMs);
    }
    if (everyMs !== null) {
      ticker = timers.setInterval(() => {
        const answer = decide(null);
        if (answer !== undefined) {
          finish(answer);
        }
      }, everyMs);
    }
  });
}

function matchesPeer(peer, which) {
  const wanted = String(which).trim();
  return peer.ip === wanted || peer.name.toLowerCase() === wanted.toLowerCase();
}

// The peer named by NAME or IP, once discovery has found it; a name that
// several peers share is refused. Answers { peer } or { outcome }.
async function findPeer(core, which, { waitMs, report }) {
  const wanted = String(which).trim();
  const lookup = () => {
    const found = core.peers.all().filter((peer) => matchesPeer(peer, wanted));
    if (found.length > 1 && !IPV4.test(wanted)) {
      return { outcome: outcome('not-found', `'${wanted}' names ${found.length} peers: ${found.map((peer) => peer.ip).join(', ')} (use the address)`) };
    }
    return found.length === 1 ? { peer: found[0] } : undefined;
  };
  const known = lookup();
  if (known) {
    return known;
  }
  if (IPV4.test(wanted)) {
    core.addPeer(wanted);
  }
  report({ event: 'looking', peer: wanted, seconds: waitMs / 1000 });
  return watch(core, (change) => (change === null || change.type === 'peer' ? lookup() : undefined), {
    timeoutMs: waitMs,
    onTimeout: () => ({ outcome: outcome('not-found', `no peer '${wanted}' was found on the network within ${waitMs / 1000} s`) }),
  });
}

// A peer known here but offline now (starting, say, as a receiver run alongside
// does) is given the time a peer is looked for, so that an offer does not go
// into the queue for want of a moment.
async function awaitOnline(core, peer, { waitMs, report }) {
  if (peer.online || waitMs === 0) {
    return;
  }
  report({ event: 'looking', peer: peer.name || peer.ip, seconds: waitMs / 1000 });
  await watch(core, () => (core.peers.get(peer.ip)?.online ? true : undefined), { timeoutMs: waitMs, onTimeout: () => false });
}

async function peersJob(core, { waitMs }) {
  if (waitMs > 0) {
    await new Promise((resolve) => setTimeout(resolve, waitMs));
  }
  return outcome('ok', null, core.peers.all().map((peer) => ({ ...peerView(peer), unread: core.unreadCount(peer.ip) })));
}

function statusJob(core, { service }) {
  const self = core.self();
  const offers = core.transfers.offers.all();
  return outcome('ok', null, {
    service, name: self.name, online: self.online, addresses: self.nics.map((nic) => nic.ip),
    peers: core.peers.all().length, online_peers: core.peers.all().filter((peer) => peer.online).length,
    running: offers.filter((offer) => [Transfer.SENDING, Transfer.RECEIVING].includes(offer.state)).length,
    waiting: offers.filter((offer) => offer.direction === Direction.IN && offer.state === Transfer.OFFERED).length,
  });
}

// A text to one peer; ok once the peer's engine confirmed it.
class TextJob {
  constructor(core, { to, text, waitMs, deliverMs }, report) {
    Object.assign(this, { core, to, text, waitMs, deliverMs, report });
    this.stop = null;
  }

  async run() {
    const found = await findPeer(this.core, this.to, this);
    if (found.outcome) {
      return found.outcome;
    }
    const { ip, name } = found.peer;
    const entry = this.core.sendText(this.text, ip);
    this.report({ event: 'sending', peer: peerView(found.peer), guid: entry.guid });
    const verdict = (status) => {
      if (status === Delivery.QUEUED && !found.peer.online) {
        return outcome('not-delivered', `${name || ip} is offline: the text waits in the queue and goes out when it is back`);
      }
      if (status === Delivery.DELIVERED || status === Delivery.READ) {
        return outcome('ok', null, { guid: entry.guid, status, peer: peerView(found.peer) });
      }
      if (status === Delivery.FAILED) {
        return outcome('failed', `the text could not be delivered to ${name || ip}`);
      }
      return undefined;
    };
    return new Promise((resolve) => {
      this.stop = resolve;
      watch(this.core, (change) => (change === null ? verdict(entry.status)
        : change.type === 'entry' && change.ip === found.peer.key && change.entry.guid === entry.guid ? verdict(change.entry.status)
          : undefined), {
        timeoutMs: this.deliverMs,
        onTimeout: () => outcome('not-delivered', `${name || ip} did not confirm the text within ${this.deliverMs / 1000} s;` +
          ' it stays in the queue and goes out when the peer can be reached'),
      }).then(resolve);
    });
  }

  cancel() {
    this.stop?.(outcome('cancelled', 'interrupted: the text stays in the queue'));
  }
}

// Quotes a path for the core's /send-file line: nothing in it is a wildcard.
function quotePath(file) {
  return `"${file.replace(/["\\]/g, '\\$&')}"`;
}

// Files and folders offered as one offer; ok once every byte was acknowledged.
class SendJob {
  constructor(core, { to, paths, waitMs }, report) {
    Object.assign(this, { core, to, paths, waitMs, report });
    this.offer = null;
    this.stop = null;
  }

  async run() {
    const missing = this.paths.find((file) => !fs.existsSync(file));
    if (missing) {
      return outcome('usage', `'${missing}' does not exist`);
    }
    const found = await findPeer(this.core, this.to, this);
    if (found.outcome) {
      return found.outcome;
    }
    await awaitOnline(this.core, found.peer, this);
    try {
      this.offer = this.core.sendFiles(this.paths.map(quotePath).join(' '), found.peer.ip);
    } catch (error) {
      return outcome('failed', error.message);
    }
    this.report({ event: 'offered', peer: peerView(found.peer), offer: offerView(this.offer) });
    return new Promise((resolve) => {
      this.stop = resolve;
      followOffer(this.core, this.offer, this.report, { queuedMs: this.waitMs }).then(resolve);
    });
  }

  cancel() {
    if (this.offer && !hasEnded(this.offer)) {
      try {
        runLine(this.core, `/cancel ${this.offer.id}`);
      } catch {
        // It ended meanwhile: its own outcome stands.
      }
    }
    this.stop?.(outcome('cancelled', 'cancelled here', offerView(this.offer ?? { files: [] })));
  }
}

function hasEnded(offer) {
  return [Transfer.DONE, Transfer.FAILED, Transfer.DECLINED, Transfer.CANCELLED].includes(offer.state);
}

// Reports an offer's progress until it ends; resolves with its outcome. An
// offer whose announcement did not reach a peer that is offline waits in the
// queue, which sends it once the peer is back; a one-shot command waits for
// that queuedMs (a failed delivery shows a peer offline until it is heard
// again, which takes a moment even when it is there), then ends.
function followOffer(core, offer, report, { queuedMs = 0 } = {}) {
  let lastProgress = 0;
  let queuedSince = null;
  // The whole record (every file) only for the outcome: a folder's thousands of changes do not each make one.
  const record = () => offerView(offer);
  const queuedVerdict = () => {
    const peer = core.peers.get(offer.ip);
    if (peer?.online !== false) {
      // Online: the queue tries it again, a few times at most.
      queuedSince = null;
      return undefined;
    }
    queuedSince ??= Date.now();
    return Date.now() - queuedSince >= queuedMs
      ? outcome('not-delivered', `${peer.name || offer.ip} is offline: the offer waits in the queue and goes out when it is back`, record())
      : undefined;
  };
  const verdict = () => {
    switch (offer.state) {
      case Transfer.DONE:
        return outcome('ok', null, record());
      case Transfer.DECLINED:
        return outcome('declined', offer.reason ?? `declined by ${core.peers.get(offer.ip)?.name || offer.ip}`, record());
      case Transfer.CANCELLED:
        return outcome('cancelled', offer.cancelledHere ? 'cancelled here' : (offer.reason ?? 'cancelled by the peer'), record());
      case Transfer.FAILED:
        return outcome('failed', offer.reason ?? 'the transfer failed', record());
      case Transfer.QUEUED:
        return queuedVerdict();
      case Transfer.INTERRUPTED:
        // The peer went offline in the middle; only a resume on the receiving end goes on from
        // here, and no one-shot command waits for that.
        return outcome('failed', `interrupted: ${core.peers.get(offer.ip)?.name || offer.ip} went offline`, record());
      default:
        return undefined;
    }
  };
  return watch(core, (change) => {
    if (change !== null && (change.type !== 'offer' || change.offer !== offer)) {
      return undefined;
    }
    const ended = verdict();
    if (ended || change === null) {
      return ended;
    }
    // A folder of thousands of files makes thousands of changes: progress (and the checksums' progress) is told
    // at most every PROGRESS_EVERY_MS, and a line about one file carries that file and the offer without its list.
    const now = Date.now();
    if (FREQUENT.has(change.what)) {
      if (now - lastProgress >= PROGRESS_EVERY_MS) {
        lastProgress = now;
        report({ event: change.what, offer: offerSummary(offer) });
      }
    } else if (change.file) {
      report({ event: change.what, offer: offerSummary(offer), file: fileView(change.file) });
    } else {
      report({ event: change.what, offer: offerView(offer) });
    }
    return undefined;
  }, queuedMs > 0 ? { everyMs: QUEUED_CHECK_MS } : {});
}

// Accepts the offers that arrive (from one peer, with from) and reports where
// they were saved; with once, ends with the first offer's outcome.
class ReceiveJob {
  constructor(core, { from, into, once }, report) {
    Object.assign(this, { core, from, into, once, report });
    this.running = new Set();
    this.failed = 0;
    this.stop = null;
    this.unsubscribe = () => {};
  }

  run() {
    return new Promise((resolve) => {
      this.stop = (result) => {
        this.unsubscribe();
        resolve(result);
      };
      this.unsubscribe = this.core.on((change) => {
        if (change.type === 'offer' && change.what === 'offered' && change.offer.direction === Direction.IN &&
          change.offer.state === Transfer.OFFERED && this.wants(change.offer)) {
          this.take(change.offer);
        }
      });
      this.report({ event: 'waiting', from: this.from ?? null });
    });
  }

  wants(offer) {
    const peer = this.core.peers.get(offer.ip);
    return !(this.once && this.running.size > 0) && (!this.from || (peer ? matchesPeer(peer, this.from) : offer.ip === this.from));
  }

  async take(offer) {
    this.running.add(offer);
    this.report({ event: 'offered', offer: offerView(offer), peer: peerView(this.core.peers.get(offer.ip) ?? { ip: offer.ip, name: '' }) });
    let result;
    try {
      runLine(this.core, `/accept ${offer.id}`);
      result = await followOffer(this.core, offer, this.report);
      if (result.status === 'ok') {
        result = outcome('ok', null, { ...result.result, saved: this.place(offer) });
      }
    } catch (error) {
      result = outcome('failed', error.message, offerView(offer));
    }
    this.running.delete(offer);
    this.report({ event: 'received', outcome: result });
    if (result.status !== 'ok') {
      ++this.failed;
    }
    if (this.once) {
      this.stop(result);
    }
  }

  // The saved files, moved into the folder asked for when the core saves elsewhere.
  place(offer) {
    const downloads = this.core.options.downloads;
    if (!this.into || path.resolve(this.into) === path.resolve(downloads)) {
      return offer.folder ? [offer.savedTo] : offer.files.map((file) => file.path);
    }
    fs.mkdirSync(this.into, { recursive: true });
    const sources = offer.folder ? [offer.savedTo] : offer.files.map((file) => file.path);
    return sources.map((source) => {
      const target = chooseDownloadPath(this.into, path.basename(source), (candidate) => fs.existsSync(candidate));
      moveFile(source, target);
      return target;
    });
  }

  cancel() {
    for (const offer of this.running) {
      try {
        runLine(this.core, `/cancel ${offer.id}`);
      } catch {
        // Ended meanwhile.
      }
    }
    this.stop?.(this.once || this.failed > 0 ? outcome(this.once ? 'cancelled' : 'failed',
      this.once ? 'interrupted' : `${this.failed} offer(s) did not arrive whole`) : outcome('ok'));
  }

  // A client that went away takes no more offers.
  detach() {
    this.unsubscribe();
  }
}

function moveFile(source, target) {
  try {
    fs.renameSync(source, target);
  } catch (error) {
    if (error.code !== 'EXDEV') {
      throw error;
    }
    fs.cpSync(source, target, { recursive: true, errorOnExist: true, force: false });
    fs.rmSync(source, { recursive: true });
  }
}

// Trusts a peer (its offers up to limit bytes are accepted without asking), or trusts it no longer.
class TrustJob {
  constructor(core, { who, trusted, limit, waitMs }, report) {
    Object.assign(this, { core, who, trusted, limit, waitMs, report });
  }

  async run() {
    const found = await findPeer(this.core, this.who, this);
    if (found.outcome) {
      return found.outcome;
    }
    const { index } = found.peer;
    try {
      runLine(this.core, this.trusted ? `/trust ${index} ${this.limit}` : `/untrust ${index}`);
    } catch (error) {
      return outcome('error', error.message);
    }
    return outcome('ok', null, { peer: peerView(found.peer), trusted: this.trusted, limit: this.trusted ? this.limit : null });
  }
}

module.exports = { peersJob, statusJob, TextJob, SendJob, ReceiveJob, TrustJob, runLine, findPeer, SILENT_FACE };
