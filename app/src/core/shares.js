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

  // "/share PATH..." or "/share stop".
  share(line) {
    if (String(line).trim() === 'stop') {
      return this.stop('share');
    }
    const typed = typedPaths(String(line), { fs: this.core.fs, home: this.core.home, cwd: this.core.cwd() });
    if (typed.error) {
      this.core.fail(typed.error.replace('/send-file', '/share'));
      return Promise.resolve(null);
    }
    return this.start('share', { paths: typed.paths });
  }

  // "/inbox", "/inbox --max-size SIZE" or "/inbox stop".
  inbox(line = '') {
    const words = String(line).trim().split(/\s+/).filter((word) => word !== '');
    if (words.length === 1 && words[0] === 'stop') {
      return this.stop('inbox');
    }
    let maxSize;
    if (words.length === 2 && words[0] === '--max-size') {
      maxSize = parseSize(words[1]);
    }
    if (words.length > 0 && !maxSize) {
      this.core.fail('usage: /inbox [--max-size SIZE] (e.g. 500M or 2G), /inbox stop');
      return Promise.resolve(null);
    }
    return this.start('inbox', { maxSize });
  }

  // Answers the running share, or null (the reason told as an error notice).
  async start(kind, { paths = [], maxSize, pin = false, once = false, minutes } = {}) {
    if (this.running.has(kind) || this.starting.has(kind)) {
      this.core.fail(`a ${kind === 'share' ? 'share' : 'inbox'} link is already open: /${kind} stop ends it first`);
      return null;
    }
    this.starting.add(kind);
    try {
      const options = {
        home: this.core.home, minutes, pin, once, addresses: this.core.options.shareAddresses, downloads: this.core.options.downloads, maxSize,
      };
      const started = kind === 'share' ? await this.starters.share(paths, options) : await this.starters.inbox(options);
      if (started.error) {
        this.core.fail(started.error);
        return null;
      }
      return await this.opened(kind, started.server);
    } catch (error) {
      this.core.fail(error?.message ?? String(error));
      return null;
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
      this.core.fail(`no ${kind === 'share' ? 'share' : 'inbox'} link is open`);
      return Promise.resolve(null);
    }
    share.server.stop('stopped');
    return Promise.resolve(null);
  }

  stopAll() {
    for (const share of this.list()) {
      share.server.stop('stopped');
    }
  }
}

module.exports = { Shares };
