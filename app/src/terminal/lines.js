'use strict';
// The line mode: a readline prompt, each change of the core one line of text
// above it. For screen readers, scripts and terminals that cannot take a
// full screen (and whenever standard output is not a terminal).

const readline = require('node:readline');
const { Direction, EntryKind } = require('../core/states.js');
const { complete } = require('../core/completion.js');
const { helpText } = require('../core/commands.js');
const describe = require('./describe.js');
const { TransferLines } = require('../cli/share.js');
const { deviceNote } = require('../core/viewmodel.js');

const PROGRESS_EVERY_MS = 1000;
const BELL_EVERY_MS = 1000;
const QUIT_GRACE_MS = 2000;

class LineFace {
  constructor({ core, input, output, now = () => Date.now(), exit = null, bell = true }) {
    this.core = core;
    this.input = input;
    this.output = output;
    this.now = now;
    this.exit = exit;
    this.bell = bell && Boolean(output.isTTY);
    this.lastBell = -Infinity;
    this.lastPrint = new Map();
    this.quitting = false;
    this.askedToLeave = false;
    this.linkTransfers = new TransferLines((line) => this.print(line), now);
  }

  get interactive() {
    return Boolean(this.rl && this.output.isTTY && this.input.isTTY);
  }

  // One finished line above the prompt, which is then drawn again with what
  // was typed so far.
  print(...lines) {
    const redraw = this.interactive && !this.quitting;
    if (redraw) {
      readline.clearLine(this.output, 0);
      readline.cursorTo(this.output, 0);
    }
    for (const line of lines) {
      this.output.write(`${line}\n`);
    }
    if (redraw) {
      this.rl.prompt(true);
    }
  }

  ring() {
    const now = this.now();
    if (this.bell && now - this.lastBell >= BELL_EVERY_MS) {
      this.lastBell = now;
      this.output.write('\u0007');
    }
  }

  start() {
    this.unsubscribe = this.core.on((change) => this.onChange(change));
    this.core.start();
    this.rl = readline.createInterface({
      input: this.input,
      output: this.output,
      completer: (line) => this.complete(line),
      terminal: Boolean(this.output.isTTY && this.input.isTTY),
      historySize: 200,
    });
    this.rl.on('line', (line) => this.onLine(line));
    this.rl.on('SIGINT', () => this.interrupt());
    this.rl.on('close', () => this.quit());
    this.print('parvel: peer-to-peer messenger. Type /help for commands, /quit to leave.');
    this.showSelf();
    this.print(`Downloads go to ${this.core.options.downloads}`);
    this.core.reportStart();
    this.updatePrompt();
    this.rl.prompt();
  }

  complete(line) {
    return complete(line, { peers: this.core.peers, fs: this.core.fs, home: this.core.home, cwd: this.core.cwd() });
  }

  updatePrompt() {
    this.rl?.setPrompt(this.core.current ? `[${describe.peerName(this.core, this.core.current)}] > ` : '> ');
  }

  onLine(line) {
    if (this.quitting) {
      return;
    }
    this.askedToLeave = false;
    const result = this.core.execute(line, this);
    if (this.quitting) {
      return;
    }
    this.rl.prompt();
    // Text typed before a chat was open is given back, not lost.
    if (result.keepInput && this.interactive) {
      this.rl.write(line);
    }
  }

  // Ctrl-C: while files are moving it asks once before leaving.
  interrupt() {
    if (this.core.hasRunningTransfers() && !this.askedToLeave) {
      this.askedToLeave = true;
      this.print('A transfer is running: press Ctrl-C again to stop it and leave (/transfers lists them).');
      return;
    }
    this.quit();
  }

  onChange(change) {
    if (this.quitting) {
      return;
    }
    switch (change.type) {
      case 'peer':
        this.print(describe.peerLine(change));
        if (change.peer.key === this.core.current) {
          this.updatePrompt();
        }
        break;
      case 'self':
        break;
      case 'chat':
        this.updatePrompt();
        this.print(`--- chat with ${describe.peerLabel(this.core, change.ip)} ---`);
        this.showHistory(20);
        break;
      case 'entry':
        this.showEntry(change);
        break;
      case 'entries':
        if (change.ip === this.core.current) {
          this.showHistory(20);
        }
        break;
      case 'offer':
        this.showOffer(change);
        break;
      case 'notice': {
        const line = describe.noticeLine(change.notice);
        if (line !== null) {
          this.print(line);
        }
        break;
      }
      case 'share':
        this.showShare(change);
        break;
      default:
        break;
    }
  }

  // A link for browsers: its heading with the QR code, each transfer's steps, its end.
  showShare({ what, share, transfer, text }) {
    if (what === 'started') {
      this.print(share.heading);
    } else if (what === 'transfer') {
      this.linkTransfers.show(transfer);
    } else {
      this.print(describe.sanitizeText(text));
    }
  }

  showEntry({ ip, entry, added }) {
    if (!added) {
      if (entry.direction === Direction.OUT && entry.kind === EntryKind.TEXT) {
        this.print(describe.statusLine(this.core, ip, entry));
      }
      return;
    }
    if (entry.kind !== EntryKind.TEXT) {
      return;
    }
    if (entry.direction === Direction.OUT) {
      this.print(describe.entryLine(entry));
      return;
    }
    const peer = this.core.peers.get(ip);
    const elsewhere = ip === this.core.current || !peer ? '' : `  (peer ${peer.index}: /chat ${peer.index})`;
    this.print(`${describe.entryLine(entry)}${elsewhere}`);
    if (ip === this.core.current) {
      this.core.markShown(ip, [entry.guid]);
    } else {
      this.ring();
    }
  }

  showOffer(change) {
    const { offer, what } = change;
    if (what === 'progress') {
      // One line a second is enough to follow.
      const now = this.now();
      if (now - (this.lastPrint.get(offer) ?? -Infinity) < PROGRESS_EVERY_MS) {
        return;
      }
      this.lastPrint.set(offer, now);
    }
    const line = describe.offerLine(this.core, offer, what, change);
    if (line !== null) {
      this.print(line);
    }
    if (what === 'done' && offer.direction === Direction.IN) {
      this.print(`= file ${offer.id} saved to ${describe.sanitizeText(offer.savedTo)}`);
    }
    if (what === 'offered' && offer.direction === Direction.IN) {
      if (offer.ip === this.core.current) {
        this.core.markShown(offer.ip, [offer.files[0].guid]);
      } else {
        this.ring();
      }
    }
  }

  showSelf() {
    const self = this.core.self();
    if (self.error) {
      this.print(`! cannot list the network interfaces: ${describe.sanitizeText(self.error)}`);
    }
    this.print(describe.selfLine(self));
  }

  showHelp() {
    this.print(...helpText());
  }

  showPeers() {
    this.showSelf();
    const peers = this.core.peers.all();
    if (peers.length === 0) {
      this.print('No peers yet: /discover looks again, /add IP adds one by address.');
      return;
    }
    this.print('Peers:');
    for (const peer of peers) {
      const mark = peer.key === this.core.current ? '*' : ' ';
      const unread = this.core.unreadCount(peer.key);
      const security = this.core.security?.(peer.key)?.label;
      const note = deviceNote(this.core, peer);
      this.print(`${mark} ${peer.index}. ${describe.sanitizeText(peer.name)}  ${peer.ip}  ${peer.online ? 'online' : 'offline'}` +
        `${unread > 0 ? `  (${unread} unread)` : ''}${security ? `  ${security}` : ''}${note ? `  (${note})` : ''}${describe.trustWords(this.core, peer)}`);
    }
  }

  showTransfers() {
    const offers = this.core.transfers.offers.all().filter((offer) => !offer.collecting && !offer.cleared);
    if (offers.length === 0) {
      this.print('No file offers or transfers.');
      return;
    }
    for (const offer of offers) {
      this.print(describe.transferLine(this.core, offer));
    }
  }

  // The last `count` entries of the open conversation; they count as read.
  showHistory(count) {
    const ip = this.core.current;
    const entries = this.core.conversation(ip);
    if (entries.length === 0) {
      this.print('(no messages yet)');
    }
    const shown = entries.slice(-count);
    for (const entry of shown) {
      this.print(describe.entryLine(entry));
    }
    this.core.markShown(ip, shown.map((entry) => entry.guid));
  }

  quit() {
    if (this.quitting) {
      return;
    }
    this.quitting = true;
    this.print('Leaving...');
    this.unsubscribe?.();
    try {
      this.core.stop();
    } catch (error) {
      this.output.write(`! ${describe.sanitizeText(error.message)}\n`);
    }
    this.rl?.close();
    this.output.write(`${this.core.farewell ?? 'parvel stopped.'}\n`);
    // Everything is saved by now. Should anything still hold the process
    // after the engine stopped, it ends anyway (modules are destroyed on exit).
    if (this.exit) {
      setTimeout(this.exit, QUIT_GRACE_MS).unref();
    }
  }
}

module.exports = { LineFace };
