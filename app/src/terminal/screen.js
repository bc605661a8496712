'use strict';
// The full-screen face: peers on the left (with unread counts), the open
// conversation beside them (each sent text's state changing in place), the
// transfers below (progress bars redrawn in place), a line for what the
// program has to say, and the input line with Tab completion.

const readline = require('node:readline');
const { Delivery, Direction, EntryKind, Transfer, isRunning } = require('../core/states.js');
const { complete } = require('../core/completion.js');
const { helpText } = require('../core/commands.js');
const { Row, Screen } = require('./renderer.js');
const { InputLine } = require('./input.js');
const { visible: sanitize } = require('../visible.js');
const { commandHints, deviceNote } = require('../core/viewmodel.js');
const { cut, wrap, width: widthOf } = require('./text.js');
const describe = require('./describe.js');
const layout = require('./layout.js');
const { TransferLines } = require('../cli/share.js');

const FRAME_MS = 40;
const BELL_EVERY_MS = 1000;
const QUIT_GRACE_MS = 2000;
const NOTICES_KEPT = 200;
// A notice is news for a minute; then the row is left empty.
const NOTICE_SHOWN_MS = 60000;
const SELF_EVERY_MS = 5000;
const HINT = 'Tab completes · PgUp/PgDn scroll · /help · Ctrl-C leaves';

class ScreenFace {
  constructor({ core, input, output, now = () => Date.now(), exit = null, bell = true, timers = globalThis }) {
    this.core = core;
    this.input = input;
    this.output = output;
    this.now = now;
    this.exit = exit;
    this.bell = bell;
    this.timers = timers;
    this.screen = new Screen(output);
    this.line = new InputLine();
    this.notices = [];
    this.choices = null;
    this.overlay = null;
    this.scroll = 0;
    this.pending = null;
    this.lastBell = -Infinity;
    this.quitting = false;
    this.askedToLeave = false;
    this.onKey = (text, key) => this.core.guard(() => this.key(text, key ?? {}));
    this.onResize = () => {
      this.screen.invalidate();
      this.render();
    };
    this.restore = () => this.screen.leave();
    this.linkTransfers = new TransferLines((line) => this.tell(line), now);
  }

  start() {
    this.unsubscribe = this.core.on((change) => this.onChange(change));
    this.core.start();
    readline.emitKeypressEvents(this.input);
    this.input.setRawMode?.(true);
    this.input.on('keypress', this.onKey);
    this.input.resume();
    this.output.on('resize', this.onResize);
    // Whatever ends the process gives the terminal back as it was.
    process.once('exit', this.restore);
    this.screen.enter();
    const self = this.core.self();
    if (self.error) {
      this.tell(`! cannot list the network interfaces: ${sanitize(self.error)}`, 'red');
    }
    this.tell(`${describe.selfLine(self)}. Downloads go to ${sanitize(this.core.options.downloads)}`, 'dim');
    this.core.reportStart();
    this.render();
  }

  // --- what the core says --------------------------------------------------

  tell(text, style = '') {
    this.notices.push([text, style, this.now()]);
    this.notices.splice(0, Math.max(0, this.notices.length - NOTICES_KEPT));
    this.schedule();
    // Drawn again once it is old news, so that it goes from the screen.
    this.timers.setTimeout(() => this.schedule(), NOTICE_SHOWN_MS + FRAME_MS)?.unref?.();
  }

  ring() {
    const now = this.now();
    if (this.bell && now - this.lastBell >= BELL_EVERY_MS) {
      this.lastBell = now;
      this.output.write('\u0007');
    }
  }

  // Is the person looking at the end of this conversation?
  watching(ip) {
    return ip === this.core.current && this.scroll === 0 && !this.overlay;
  }

  onChange(change) {
    if (this.quitting) {
      return;
    }
    switch (change.type) {
      case 'peer':
        if (change.fresh || change.wentOffline || change.cameOnline) {
          this.tell(describe.peerLine(change), 'dim');
        }
        break;
      case 'self':
        this.selfInfo = null;
        break;
      case 'chat':
        this.scroll = 0;
        this.overlay = null;
        break;
      case 'entry':
        if (change.added && change.entry.direction === Direction.IN && !this.watching(change.ip)) {
          this.ring();
        }
        break;
      case 'offer':
        this.offerChanged(change);
        break;
      case 'notice': {
        const line = describe.noticeLine(change.notice);
        if (line !== null) {
          this.tell(line, line.startsWith('!') ? 'red bold' : '');
        }
        break;
      }
      case 'share':
        this.showShare(change);
        break;
      default:
        break;
    }
    this.schedule();
  }

  offerChanged({ offer, what }) {
    if (what === 'progress') {
      return;
    }
    // What the other end did is told too: it declined, or cancelled.
    const fromPeer = ['cancelled', 'declined'].includes(what) && (offer.direction === Direction.IN || offer.reason);
    if (['offered', 'stalled', 'interrupted', 'failed', 'done', 'queued', 'preparing'].includes(what) || fromPeer) {
      const line = describe.offerLine(this.core, offer, what);
      if (line !== null) {
        this.tell(line, ['failed', 'stalled', 'cancelled', 'declined'].includes(what) ? 'yellow' : '');
      }
    }
    if (what === 'offered' && offer.direction === Direction.IN && !this.watching(offer.ip)) {
      this.ring();
    }
  }

  // --- keys ----------------------------------------------------------------

  key(text, key) {
    if (this.quitting) {
      return;
    }
    const name = key.name;
    if (key.ctrl && name === 'c') {
      this.interrupt();
      return;
    }
    if (name !== 'tab') {
      this.choices = null;
    }
    if (key.meta && typeof key.sequence === 'string' && key.sequence.length === 2 && key.sequence[0] === '\u001b' &&
      key.sequence[1] >= ' ') {
      // Esc and then a key typed quickly arrive as one: they are both meant.
      this.editKey('escape');
      this.line.insert(key.sequence[1]);
    } else if (key.ctrl) {
      this.ctrlKey(name);
    } else if (name === 'return' || name === 'enter') {
      this.submit();
    } else if (name === 'tab') {
      this.completeInput();
    } else if (!this.editKey(name) && !this.scrollKey(name) && text && !key.meta && !/[\u0000-\u001f\u007f]/.test(text)) {
      this.line.insert(text);
    }
    this.schedule();
  }

  ctrlKey(name) {
    const actions = {
      a: () => this.line.home(),
      e: () => this.line.end(),
      u: () => this.line.killBefore(),
      k: () => this.line.killAfter(),
      w: () => this.line.killWord(),
      b: () => this.line.left(),
      f: () => this.line.right(),
      l: () => this.screen.invalidate(),
      d: () => (this.line.text === '' ? this.quit() : this.line.delete()),
    };
    actions[name]?.();
  }

  editKey(name) {
    const actions = {
      backspace: () => this.line.backspace(),
      delete: () => this.line.delete(),
      left: () => this.line.left(),
      right: () => this.line.right(),
      home: () => this.line.home(),
      end: () => this.line.end(),
      up: () => this.line.previous(),
      down: () => this.line.next(),
      escape: () => {
        this.overlay = null;
      },
    };
    actions[name]?.();
    return Boolean(actions[name]);
  }

  scrollKey(name) {
    const page = Math.max(1, this.mainHeight() - 2);
    if (name === 'pageup') {
      this.scroll += page;
    } else if (name === 'pagedown') {
      this.scroll = Math.max(0, this.scroll - page);
    } else {
      return false;
    }
    return true;
  }

  submit() {
    const typed = this.line.take();
    this.overlay = null;
    this.askedToLeave = false;
    this.scroll = 0;
    const result = this.core.execute(typed, this);
    // Text typed before a chat was open is given back, not lost.
    if (result.keepInput && !this.quitting) {
      this.line.set(typed);
    }
  }

  completeInput() {
    const typedLine = this.line.text;
    const [hits, typed] = complete(typedLine, { peers: this.core.peers, fs: this.core.fs, home: this.core.home, cwd: this.core.cwd() });
    if (hits.length === 0) {
      this.choices = null;
      return;
    }
    let common = hits[0];
    for (const hit of hits) {
      while (!hit.startsWith(common)) {
        common = common.slice(0, -1);
      }
    }
    if (common.length > typed.length || hits.length === 1) {
      this.line.set(typedLine.slice(0, typedLine.length - typed.length) + common);
    }
    this.choices = hits.length > 1 ? hits : null;
  }

  // Ctrl-C: while files are moving it asks once before leaving.
  interrupt() {
    if (this.core.hasRunningTransfers() && !this.askedToLeave) {
      this.askedToLeave = true;
      this.tell('A transfer is running: press Ctrl-C again to stop it and leave.', 'yellow bold');
      return;
    }
    this.quit();
  }

  // --- what only a face shows ----------------------------------------------

  // A link for browsers opens over the conversation with its QR code; its
  // transfers and its end come as notices.
  showShare({ kind, what, share, transfer, text }) {
    if (what === 'started') {
      const title = `${kind === 'share' ? 'Share' : 'Inbox'} link (Esc closes; /${kind} stop ends it)`;
      this.overlay = { title, lines: share.heading.split('\n').map((line) => [line, '']) };
    } else if (what === 'transfer') {
      this.linkTransfers.show(transfer);
    } else {
      this.tell(describe.sanitizeText(text), what === 'ended' ? 'dim' : '');
    }
  }

  showHelp() {
    this.overlay = { title: 'Commands (Esc closes)', lines: helpText().map((text) => [text, '']) };
  }

  showPeers() {
    const self = this.core.self();
    const lines = [[describe.selfLine(self), 'bold']];
    for (const peer of this.core.peers.all()) {
      const unread = this.core.unreadCount(peer.key);
      const security = this.core.security?.(peer.key)?.label;
      const note = deviceNote(this.core, peer);
      lines.push([`${peer.key === this.core.current ? '*' : ' '} ${peer.index}. ${sanitize(peer.name)}  ${peer.ip}  ` +
        `${peer.online ? 'online' : 'offline'}  ${sanitize(peer.os)}${unread > 0 ? `  (${unread} unread)` : ''}` +
        `${security ? `  ${security}` : ''}${note ? `  (${note})` : ''}${describe.trustWords(this.core, peer)}`, '']);
    }
    if (lines.length === 1) {
      lines.push(['No peers yet: /discover looks again, /add IP adds one by address.', 'dim']);
    }
    this.overlay = { title: 'Peers (Esc closes)', lines };
  }

  showTransfers() {
    const offers = this.core.transfers.offers.all().filter((offer) => !offer.collecting);
    const lines = offers.map((offer) => [describe.transferLine(this.core, offer), '']);
    this.overlay = { title: 'Transfers (Esc closes)', lines: lines.length > 0 ? lines : [['No file offers or transfers.', 'dim']] };
  }

  showHistory() {
    this.scroll += Math.max(1, this.mainHeight() - 2);
  }

  // --- drawing -------------------------------------------------------------

  schedule() {
    if (this.pending || this.quitting) {
      return;
    }
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      this.core.guard(() => this.render());
    }, FRAME_MS);
  }

  transferRows() {
    const offers = this.core.transfers.offers.all();
    const wanted = Math.min(offers.filter((offer) => !offer.collecting && !offer.cleared).length, Math.max(2, Math.floor(this.screen.height / 4)));
    return wanted;
  }

  mainHeight() {
    const transfers = this.transferRows();
    return this.screen.height - 1 - (transfers > 0 ? transfers + 1 : 0) - 2 - this.noticeRows(this.screen.width).length;
  }

  render() {
    if (this.pending) {
      this.timers.clearTimeout(this.pending);
      this.pending = null;
    }
    if (this.quitting || !this.screen.active) {
      return;
    }
    const width = this.screen.width;
    const height = this.screen.height;
    const rows = [this.titleRow(width)];
    const mainHeight = this.mainHeight();
    const peersWidth = Math.min(30, Math.max(14, Math.floor(width / 4)));
    const peerRows = this.peerRows(peersWidth, mainHeight);
    const chatRows = this.chatRows(width - peersWidth - 1, mainHeight);
    for (let index = 0; index < mainHeight; ++index) {
      const row = new Row(width);
      for (const [text, style] of peerRows[index].parts) {
        row.add(text, style);
      }
      row.padTo(peersWidth).add('│', 'dim');
      for (const [text, style] of chatRows[index].parts) {
        row.add(text, style);
      }
      rows.push(row);
    }
    const transfers = this.transferRows();
    if (transfers > 0) {
      const shown = layout.visibleOffers(this.core.transfers.offers.all(), transfers);
      const all = this.core.transfers.offers.all().filter((offer) => !offer.collecting && !offer.cleared).length;
      rows.push(new Row(width).add(`─ Transfers${all > shown.length ? ` (${shown.length} of ${all}: /transfers lists all)` : ''} `, 'dim')
        .add(`─ downloads go to ${this.downloadsLabel()} `, 'dim', { ellipsis: true }).add('─'.repeat(width), 'dim'));
      for (const offer of shown) {
        rows.push(layout.transferRow(offer, width, describe.peerName(this.core, offer.ip)));
      }
    }
    rows.push(...this.noticeRows(width));
    const prompt = this.core.current ? `[${describe.peerName(this.core, this.core.current)}] > ` : '> ';
    const promptWidth = Math.min(widthOf(prompt), Math.floor(width / 3));
    const view = this.line.view(width - promptWidth - 1);
    rows.push(new Row(width).add(prompt, 'bold').padTo(promptWidth).add(view.shown));
    rows.push(this.hintRow(width));
    while (rows.length < height) {
      rows.splice(rows.length - 3, 0, new Row(width));
    }
    this.screen.draw(rows.slice(0, height), { row: Math.min(height - 2, rows.length - 2), column: promptWidth + view.column });
  }

  // This machine's name and addresses, asked again when they may have changed.
  self() {
    const now = this.now();
    if (!this.selfInfo || now - this.selfInfo.at > SELF_EVERY_MS) {
      this.selfInfo = { at: now, ...this.core.self() };
    }
    return this.selfInfo;
  }

  titleRow(width) {
    const self = this.self();
    const addresses = self.nics.map((nic) => nic.ip).join(', ') || 'no address';
    return new Row(width).add(` parvel · ${sanitize(self.name)} · ${self.online ? 'online' : 'offline'} · ${addresses}`, 'inverse bold')
      .add(' '.repeat(width), 'inverse');
  }

  peerRows(width, height) {
    const rows = [new Row(width).add(' Peers', 'bold')];
    for (const peer of this.core.peers.all()) {
      const unread = this.core.unreadCount(peer.key);
      const current = peer.key === this.core.current;
      const style = current ? 'inverse' : '';
      const count = unread > 0 ? ` ${unread > 999 ? '999+' : unread}` : '';
      const first = new Row(width).add(peer.online ? '●' : '○', peer.online ? 'green' : 'dim').add(` ${peer.index} `, style);
      const room = Math.max(1, first.left - widthOf(count));
      first.add(cut(sanitize(peer.name) || '?', room, { ellipsis: true }), current ? 'inverse bold' : 'bold');
      if (count) {
        first.addRight(count, 'yellow bold');
      }
      rows.push(first);
      const note = deviceNote(this.core, peer);
      rows.push(new Row(width).add(`   ${peer.ip}${peer.online ? '' : ' offline'}${note ? ` ${note}` : ''}`, 'dim', { ellipsis: true }));
    }
    if (rows.length === 1) {
      rows.push(new Row(width).add(' none yet', 'dim'));
    }
    const shown = rows.slice(0, height);
    while (shown.length < height) {
      shown.push(new Row(width));
    }
    return shown;
  }

  chatRows(width, height) {
    const rows = [];
    if (this.overlay) {
      rows.push(new Row(width).add(` ${this.overlay.title}`, 'bold'));
      for (const [text, style] of this.overlay.lines.slice(0, height - 1)) {
        rows.push(new Row(width).add(` ${text}`, style, { ellipsis: true }));
      }
    } else if (!this.core.current) {
      rows.push(new Row(width).add(' No chat open', 'bold'));
      rows.push(new Row(width).add(' /chat N, /chat NAME or /chat IP opens one (Tab completes names).', 'dim'));
    } else {
      const ip = this.core.current;
      const peer = this.core.peers.get(ip);
      const heading = peer ? `${sanitize(peer.name)} (${peer.ip}) · ${peer.online ? 'online' : 'offline'}` : this.core.addressOf(ip);
      rows.push(new Row(width).add(` ${heading}`, 'bold'));
      const entries = this.core.conversation(ip);
      const view = layout.conversationLines(entries, width - 1, height - 1, this.scroll);
      if (view.lines.length < height - 1 && this.scroll > 0) {
        this.scroll = Math.max(0, this.scroll - (height - 1 - view.lines.length));
      }
      if (entries.length === 0) {
        rows.push(new Row(width).add(' (no messages yet)', 'dim'));
      }
      for (const line of view.lines) {
        const row = new Row(width).add(' ');
        for (const [text, style] of line) {
          row.add(text, style);
        }
        rows.push(row);
      }
      if (this.scroll > 0) {
        rows[0].addRight(`↑ ${this.scroll} lines up · PgDn `, 'yellow');
      }
      // What is on the screen has been seen; at the end, also what passed by
      // between two frames.
      if (view.first >= 0) {
        const last = this.scroll === 0 ? entries.length : view.last + 1;
        const seen = [];
        for (let index = view.first; index < last; ++index) {
          const entry = entries[index];
          if (entry.direction === Direction.IN && (!entry.seen || (entry.kind === EntryKind.TEXT && entry.status !== Delivery.READ))) {
            seen.push(entry.guid);
          }
        }
        this.core.markShown(ip, seen);
      }
    }
    while (rows.length < height) {
      rows.push(new Row(width));
    }
    return rows.slice(0, height);
  }

  // The downloads folder, under "~" when it is in the home folder.
  downloadsLabel() {
    const folder = this.core.options.downloads;
    const home = this.core.home;
    return sanitize(home && (folder === home || folder.startsWith(`${home}/`)) ? `~${folder.slice(home.length)}` : folder);
  }

  // The commands that fit the moment, then the keys.
  hintRow(width) {
    return new Row(width).add(`${commandHints(this.core).join(' · ')} · `, 'cyan').add(HINT, 'dim');
  }

  // The last notice; one too long for a row (a warning with its commands)
  // takes two.
  noticeRows(width) {
    if (this.choices) {
      return [new Row(width).add(`Tab: ${this.choices.map((choice) => sanitize(choice)).join('  ')}`, 'cyan', { ellipsis: true })];
    }
    const [last, style, at] = this.notices.at(-1) ?? ['', '', 0];
    const text = this.now() - at <= NOTICE_SHOWN_MS ? last : '';
    const parts = widthOf(text) > width ? wrap(text, width, 2) : [text];
    const rows = [new Row(width).add(parts[0], style, { ellipsis: parts.length === 1 })];
    if (parts.length > 1) {
      rows.push(new Row(width).add(`  ${parts.slice(1).map((part) => part.trim()).join(' ')}`, style, { ellipsis: true }));
    }
    return rows;
  }

  quit() {
    if (this.quitting) {
      return;
    }
    this.quitting = true;
    this.unsubscribe?.();
    if (this.pending) {
      this.timers.clearTimeout(this.pending);
    }
    this.input.off('keypress', this.onKey);
    this.output.off('resize', this.onResize);
    this.screen.leave();
    process.off('exit', this.restore);
    this.input.setRawMode?.(false);
    this.input.pause();
    this.output.write('Leaving...\n');
    try {
      this.core.stop();
    } catch (error) {
      this.output.write(`! ${sanitize(error.message)}\n`);
    }
    this.output.write(`${this.core.farewell ?? 'parvel stopped.'}\n`);
    if (this.exit) {
      setTimeout(this.exit, QUIT_GRACE_MS).unref();
    }
  }
}

module.exports = { ScreenFace };
