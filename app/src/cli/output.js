'use strict';
// What a one-shot command shows: JSON lines on standard output with --json,
// else words for a person; a progress bar on standard error only when it is
// a terminal; one line on standard error for a failure.

const { sanitize } = require('../terminal/sanitize.js');
const { formatSize, progressBar } = require('../format.js');

class Reporter {
  constructor({ json, output, errors, once = false }) {
    Object.assign(this, { json, output, errors, once });
    this.barShown = false;
    this.lines = [];
  }

  event(event) {
    if (this.json) {
      this.line(`${JSON.stringify(event)}\n`);
      return;
    }
    if (event.event === 'looking' && this.errors.isTTY) {
      this.errors.write(`parvel: looking for ${sanitize(event.peer)} on the network (up to ${event.seconds} s)…\n`);
    }
    if (['progress', 'accepted', 'resuming'].includes(event.event) && this.errors.isTTY) {
      this.bar(event.offer);
    }
    if (event.event === 'received') {
      this.received(event.outcome);
    }
  }

  // Each offer that `receive` took: where it was saved, or why it was not.
  received(ended) {
    this.closeBar(ended);
    if (ended.status === 'ok') {
      this.output.write(ended.result.saved.map((saved) => `${sanitize(saved)}\n`).join(''));
    } else if (!this.once) {
      this.errors.write(`parvel receive: ${sanitize(ended.message ?? ended.status)}\n`);
    }
  }

  bar(offer) {
    const percentage = offer.size > 0 ? (100 * offer.current) / offer.size : 100;
    const arrow = offer.direction === 'out' ? '↑' : '↓';
    this.errors.write(`\r${arrow} ${sanitize(offer.name)} ${progressBar(percentage)} ${Math.floor(percentage)}% ` +
      `${formatSize(offer.current)}/${formatSize(offer.size)}\u001b[K`);
    this.barShown = true;
  }

  // Ends the bar's line, full when the transfer completed.
  closeBar(ended) {
    if (!this.barShown) {
      return;
    }
    if (ended.status === 'ok' && ended.result?.files) {
      this.bar({ ...ended.result, current: ended.result.size });
    }
    this.errors.write('\n');
    this.barShown = false;
  }

  // A folder of thousands of files makes a JSON line for each file, and a
  // write for each cost the receiving side more than the files' own work: the
  // lines of one turn of the event loop go out in one write, in their order.
  line(text) {
    this.lines.push(text);
    if (this.lines.length === 1) {
      setImmediate(() => this.flushLines());
    }
  }

  flushLines() {
    if (this.lines.length > 0) {
      const text = this.lines.join('');
      this.lines = [];
      this.output.write(text);
    }
  }

  // The command's end: its result, or the line that says why it failed.
  end(name, ended, describe) {
    this.flushLines();
    this.closeBar(ended);
    if (this.json) {
      this.output.write(`${JSON.stringify({ event: 'end', status: ended.status, message: ended.message, result: ended.result })}\n`);
    } else if (ended.status === 'ok') {
      const lines = describe(ended.result);
      if (lines.length > 0) {
        this.output.write(`${lines.join('\n')}\n`);
      }
    }
    if (ended.status !== 'ok') {
      this.errors.write(`parvel ${name}: ${sanitize(ended.message ?? ended.status)}\n`);
    }
  }
}

// Words for a person, per command.
const DESCRIBE = {
  peers: (peers, options) => (options.names ? peers.map((peer) => sanitize(peer.name)).filter(Boolean)
    : peers.map((peer) => `${peer.index}\t${sanitize(peer.name) || '?'}\t${peer.ip}\t${peer.online ? 'online' : 'offline'}` +
      `${peer.unread ? `\t${peer.unread} unread` : ''}`)),
  status: (status) => [
    `name: ${sanitize(status.name)}`, `state: ${status.online ? 'online' : 'offline'}`, `addresses: ${status.addresses.join(', ')}`,
    `peers: ${status.peers} (${status.online_peers} online)`, `transfers running: ${status.running}`, `offers waiting: ${status.waiting}`,
    status.service ? `service: running (pid ${status.service.pid}, data ${status.service.data})` : 'service: not running',
  ],
  text: () => [],
  send: (offer) => [`sent ${sanitize(offer.name)} (${formatSize(offer.size)})`],
  receive: () => [],
  trust: (result) => [`${sanitize(result.peer.name || result.peer.ip)} is trusted: its offers up to ${formatSize(result.limit)} are accepted without asking`],
  untrust: (result) => [`${sanitize(result.peer.name || result.peer.ip)} is no longer trusted`],
};

module.exports = { Reporter, DESCRIBE };
