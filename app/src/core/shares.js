'use strict';
// The links this machine serves to browsers from the faces: one share of
// files and one inbox at a time, started and stopped by a typed command or
// by the page. The core holds them; every face renders what they report:
//   { type: 'share', kind, what: 'started', share }
//   { type: 'share', kind, what: 'transfer', share, transfer }
//   { type: 'share', kind, what: 'notice', share, text }
//   { type: 'share', kind, what: 'ended', share, reason }
// kind is 'share' or 'inbox'.

const { startShare, startInbox } = require('../share/share.js');
const { heading, endingText } = require('../cli/share.js');
const { parseSize } = require('../cli/commands.js');
const { typedPaths } = require('./paths.js');

const STOP_HINT = { share: '/share stop ends it', inbox: '/inbox stop ends it' };

// The paths of a typed line, split as /send-file splits them, from the folder of the face that typed it.
function sharePaths(line, { fs, home, cwd }) {
  const typed = typedPaths(String(line), { fs, home, cwd });
  if (typed.error) {
    throw new Error(typed.error.replace('/send-file', '/share'));
  }
  return typed.paths;
}

class Shares {
  constructor(core, { starters = { share: startShare, inbox: startInbox } } = {}) {
    this.core = core;
    this.starters = starters;
    this.running = new Map();
    this.starting = new Set();
  }

  list() {
    return [...this.running.values()];
  }

  get(kind) {
    return this.running.get(kind) ?? null;
  }

  // "/share PATH..." or "/share stop": a failure is told as an error notice.
  share(line) {
    if (String(line).trim() === 'stop') {
      return this.told(() => this.stop('share'));
    }
    return this.told(() => this.start('share', { paths: this.paths(line) }));
  }

  // "/inbox", "/inbox --max-size SIZE" or "/inbox stop".
  inbox(line = '') {
    const words = String(line).trim().split(/\s+/).filter((word) => word !== '');
    if (words.length === 1 && words[0] === 'stop') {
      return this.told(() => this.stop('inbox'));
    }
    const maxSize = words.length === 2 && words[0] === '--max-size' ? parseSize(words[1]) : undefined;
    if (words.length > 0 && !maxSize) {
      return this.told(() => {
        throw new Error('usage: /inbox [--max-size SIZE] (e.g. 500M or 2G), /inbox stop');
      });
    }
    return this.told(() => this.start('inbox', { maxSize }));
  }

  paths(line) {
    return sharePaths(line, { fs: this.core.fs, home: this.core.home, cwd: this.core.cwd() });
  }

  async told(work) {
    try {
      return await work();
    } catch (error) {
      this.core.fail(error?.message ?? String(error));
      return null;
    }
  }

  // Answers the running share; throws what stopped it from starting.
  async start(kind, { paths = [], maxSize, pin = false, once = false, minutes } = {}) {
    if (this.running.has(kind) || this.starting.has(kind)) {
      throw new Error(`a ${kind} link is already open: /${kind} stop ends it first`);
    }
    this.starting.add(kind);
    try {
      const options = {
        home: this.core.home, minutes, pin, once, addresses: this.core.options.shareAddresses, downloads: this.core.options.downloads, maxSize,
      };
      const started = kind === 'share' ? await this.starters.share(paths, options) : await this.starters.inbox(options);
      if (started.error) {
        throw new Error(started.error);
      }
      return await this.opened(kind, started.server);
    } finally {
      this.starting.delete(kind);
    }
  }

  async opened(kind, server) {
    const share = { kind, server, link: server.links[0], transfers: new Map(), heading: await heading(kind, server, STOP_HINT[kind]) };
    if (this.core.stopped) {
      server.stop('stopped');
      return null;
    }
    this.running.set(kind, share);
    server.on('transfer', (transfer) => {
      share.transfers.set(transfer.id, transfer);
      this.core.emit({ type: 'share', kind, what: 'transfer', share, transfer });
    });
    server.on('notice', (notice) => this.core.emit({ type: 'share', kind, what: 'notice', share, text: notice.text }));
    server.once('end', ({ reason }) => {
      this.running.delete(kind);
      this.core.emit({ type: 'share', kind, what: 'ended', share, reason, text: `${kind === 'share' ? 'Share' : 'Inbox'} link ended: ${endingText(reason)}` });
    });
    this.core.emit({ type: 'share', kind, what: 'started', share });
    return share;
  }

  stop(kind) {
    const share = this.running.get(kind);
    if (!share) {
      throw new Error(`no ${kind} link is open`);
    }
    share.server.stop('stopped');
  }

  stopAll() {
    for (const share of this.list()) {
      share.server.stop('stopped');
    }
  }
}

module.exports = { Shares, sharePaths };
