'use strict';
// The terminal application: a readline prompt with slash commands over the
// engine module and the storage module. Everything from the network reaches
// the screen through sanitize().

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { sanitize } = require('./sanitize.js');
const { parseLine, helpText, unquotePath, COMMANDS } = require('./commands.js');
const { chooseDownloadPath } = require('./downloads.js');
const { formatSize, formatProgress, formatTime, RateMeter } = require('./format.js');
const { HistoryStore } = require('./history.js');
const { USAGE, parseOptions } = require('./options.js');

const EVENTS = ['OnSendText', 'OnSendFileInfo', 'OnSendProgressFile', 'OnReceiveText', 'OnReceiveFileInfo',
  'OnReceiveProgressFile', 'OnChangeMessageStatus', 'OnPeerAdd', 'OnPeerUpdate', 'OnError'];
const PROGRESS_EVERY_MS = 1000;
const STALLED_MS = 10000;
const STALL_CHECK_MS = 2000;
const QUIT_GRACE_MS = 2000;
const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

function shorten(text, length = 40) {
  const flat = sanitize(text);
  return flat.length > length ? `${flat.slice(0, length - 1)}…` : flat;
}

class Application {
  constructor({ parvel, storage, options, input, output, now = () => Date.now(), exit = null }) {
    this.parvel = parvel;
    this.exit = exit;
    this.options = options;
    this.input = input;
    this.output = output;
    this.now = now;
    this.peers = [];
    this.peersByIp = new Map();
    this.current = null;
    // GUIDs of the open conversation's entries that are on the screen.
    this.shown = new Set();
    this.transfers = [];
    this.subscriptions = [];
    this.quitting = false;
    fs.mkdirSync(options.data, { recursive: true });
    this.history = new HistoryStore(storage, options.data);
    // Downloads cut short in an earlier run can be resumed into their files.
    for (const saved of this.history.downloads()) {
      if (saved.state !== 'done' && saved.path && saved.fileInfo) {
        this.addTransfer({ ...saved, direction: 'in', state: 'interrupted' });
      }
    }
  }

  // One finished line above the prompt, which is then drawn again with what
  // was typed so far.
  print(...lines) {
    const interactive = this.rl && this.output.isTTY && !this.quitting;
    if (interactive) {
      readline.clearLine(this.output, 0);
      readline.cursorTo(this.output, 0);
    }
    for (const line of lines) {
      this.output.write(`${line}\n`);
    }
    if (interactive) {
      this.rl.prompt(true);
    }
  }

  fail(message) {
    this.print(`! ${message}`);
  }

  peerLabel(ip) {
    const peer = this.peersByIp.get(ip);
    return peer ? `${sanitize(peer.name)} (${ip})` : ip;
  }

  peerName(ip) {
    const peer = this.peersByIp.get(ip);
    return peer ? sanitize(peer.name) : ip;
  }

  updatePrompt() {
    if (!this.rl) {
      return;
    }
    this.rl.setPrompt(this.current ? `[${this.peerName(this.current)}] > ` : '> ');
  }

  start() {
    for (const name of EVENTS) {
      this.subscriptions.push(this.parvel[name]((event) => this.guard(() => this[name](event))));
    }
    // Named before it starts, so that the first description peers get has the name.
    if (this.options.name) {
      this.parvel.SetName(this.options.name);
    }
    this.parvel.Start();
    this.rl = readline.createInterface({
      input: this.input,
      output: this.output,
      completer: (line) => this.complete(line),
      terminal: Boolean(this.output.isTTY && this.input.isTTY),
      historySize: 200,
    });
    this.rl.on('line', (line) => this.guard(() => this.onLine(line)));
    this.rl.on('SIGINT', () => this.quit());
    this.rl.on('close', () => this.quit());
    this.print('parvel: peer-to-peer messenger. Type /help for commands, /quit to leave.');
    this.showSelf();
    this.print(`Downloads go to ${this.options.downloads}`);
    this.updatePrompt();
    this.rl.prompt();
    this.stallCheck = setInterval(() => this.guard(() => this.checkStalled()), STALL_CHECK_MS);
    this.stallCheck.unref();
  }

  // The engine tells neither end when the other cancels or goes quiet: a
  // transfer that has made no progress for a while is pointed out once.
  checkStalled() {
    const now = this.now();
    for (const transfer of this.transfers) {
      if (!transfer.stallShown && this.isStalled(transfer, now)) {
        transfer.stallShown = true;
        this.print(`x file ${transfer.id} stalled: nothing moved for ${Math.round(STALLED_MS / 1000)} s` +
          `${transfer.direction === 'in' ? ' (/resume asks for it again, /cancel stops it)' : ''}`);
      }
    }
  }

  isStalled(transfer, now) {
    return ['receiving', 'sending'].includes(transfer.state) && now - (transfer.lastProgress ?? now) > STALLED_MS;
  }

  guard(work) {
    try {
      work();
    } catch (error) {
      this.fail(sanitize(error?.message ?? String(error)));
    }
  }

  showSelf() {
    const self = this.parvel.GetPeerSelf();
    let nics = [];
    try {
      nics = this.parvel.GetNICs();
    } catch (error) {
      this.fail(`cannot list the network interfaces: ${sanitize(error.message)}`);
    }
    const addresses = nics.map((nic) => `${nic.mIp} (${sanitize(nic.mName)})`).join(', ') || 'none';
    this.print(`This machine: ${sanitize(self.mName)}, ${self.mOnline ? 'online' : 'offline'}; addresses: ${addresses}`);
  }

  showPeers() {
    this.showSelf();
    if (this.peers.length === 0) {
      this.print('No peers yet: /discover looks again, /add IP adds one by address.');
      return;
    }
    this.print('Peers:');
    for (const peer of this.peers) {
      const mark = peer.ip === this.current ? '*' : ' ';
      this.print(`${mark} ${peer.index}. ${sanitize(peer.name)}  ${peer.ip}  ${peer.online ? 'online' : 'offline'}`);
    }
  }

  // --- commands -----------------------------------------------------------

  onLine(line) {
    if (this.quitting) {
      return;
    }
    const parsed = parseLine(line);
    switch (parsed.kind) {
      case 'empty':
        break;
      case 'error':
        this.fail(parsed.message);
        break;
      case 'text':
        this.sendText(parsed.text);
        break;
      case 'command':
        this.guard(() => this[`command_${parsed.name.replace('-', '_')}`](parsed.arg));
        break;
    }
    if (!this.quitting) {
      this.rl.prompt();
    }
  }

  command_help() {
    this.print(...helpText());
  }

  command_peers() {
    this.showPeers();
  }

  command_chat(which) {
    let ip = null;
    if (/^[1-9][0-9]*$/.test(which)) {
      ip = this.peers[Number(which) - 1]?.ip ?? null;
    } else if (IPV4.test(which)) {
      ip = which;
    }
    if (!ip) {
      this.fail(`no peer '${sanitize(which)}' (see /peers)`);
      return;
    }
    this.current = ip;
    this.updatePrompt();
    this.print(`--- chat with ${this.peerLabel(ip)} ---`);
    this.showHistory(20);
  }

  command_history(count = 50) {
    if (!this.current) {
      this.fail('no chat open: /chat N first');
      return;
    }
    this.showHistory(count);
  }

  showHistory(count) {
    const entries = this.history.conversation(this.current);
    if (entries.length === 0) {
      this.print('(no messages yet)');
    }
    const shown = entries.slice(-count);
    for (const entry of shown) {
      this.print(this.formatEntry(entry));
    }
    this.shown = new Set(shown.map((entry) => entry.guid));
    this.markRead(this.current, this.shown);
  }

  formatEntry(entry) {
    const who = entry.direction === 'out' ? 'me' : sanitize(entry.name);
    const status = entry.direction === 'out' ? `  [${String(entry.status).toLowerCase()}]` : '';
    return `${formatTime(entry.timestamp)} ${who}: ${sanitize(entry.text)}${status}`;
  }

  // The person has these texts of the conversation in front of them: the
  // peer learns that they were read.
  markRead(ip, shown) {
    const peer = this.peersByIp.get(ip);
    if (!peer || !peer.online) {
      return;
    }
    for (const entry of this.history.conversation(ip)) {
      if (entry.direction === 'in' && entry.kind === 'text' && entry.status !== 'READ' && shown.has(entry.guid)) {
        this.parvel.UpdateMessageStatus(ip, { mGuid: entry.guid, mType: 'READ' });
        this.history.setStatus(ip, entry.guid, 'READ');
      }
    }
  }

  sendText(text) {
    if (!this.current) {
      this.fail('no chat open: /chat N picks a peer (see /peers)');
      return;
    }
    const sent = this.parvel.SendText(this.current, text);
    this.history.append(this.current, {
      guid: sent.mGuid, direction: 'out', kind: 'text', text: sent.mText, timestamp: Number(sent.mTimestamp),
      name: 'me', status: 'SENDING',
    });
    this.print(`${formatTime(sent.mTimestamp)} me: ${sanitize(sent.mText)}  [sending]`);
  }

  command_send_file(arg) {
    if (!this.current) {
      this.fail('no chat open: /chat N picks a peer (see /peers)');
      return;
    }
    const file = path.resolve(unquotePath(arg, os.homedir()));
    let stat;
    try {
      stat = fs.statSync(file);
    } catch (error) {
      this.fail(`cannot read '${sanitize(file)}': ${error.code === 'ENOENT' ? 'no such file' : sanitize(error.message)}`);
      return;
    }
    if (!stat.isFile()) {
      this.fail(`'${sanitize(file)}' is not a regular file`);
      return;
    }
    const info = this.parvel.SendFileInfo(this.current, file);
    const transfer = this.addTransfer({
      direction: 'out', ip: this.current, guid: info.mGuid, name: path.basename(file), size: Number(info.mSize),
      path: file, state: 'offered',
    });
    this.history.append(this.current, {
      guid: info.mGuid, direction: 'out', kind: 'file', text: `[file] ${path.basename(file)} (${formatSize(info.mSize)})`,
      timestamp: Number(info.mTimestamp), name: 'me', status: 'SENDING',
    });
    this.print(`> file ${transfer.id} offered to ${this.peerLabel(this.current)}: ${sanitize(transfer.name)}` +
      ` (${formatSize(transfer.size)})`);
  }

  addTransfer(fields) {
    const transfer = { id: this.transfers.length + 1, meter: new RateMeter(), current: 0, lastPrint: 0, ...fields };
    this.transfers.push(transfer);
    return transfer;
  }

  transfer(id) {
    const transfer = this.transfers[id - 1];
    if (!transfer) {
      throw new Error(`no file ${id} (see /transfers)`);
    }
    return transfer;
  }

  command_transfers() {
    if (this.transfers.length === 0) {
      this.print('No file offers or transfers.');
      return;
    }
    for (const transfer of this.transfers) {
      const way = transfer.direction === 'in' ? 'from' : 'to';
      const where = transfer.direction === 'in' && transfer.path ? ` -> ${sanitize(transfer.path)}` : '';
      this.print(`  file ${transfer.id} ${way} ${this.peerLabel(transfer.ip)}: ${sanitize(transfer.name)}` +
        ` (${formatSize(transfer.size)}) ${transfer.state}${transfer.stallShown ? ' (stalled)' : ''}${where}`);
    }
  }

  saveDownloads() {
    this.history.saveDownloads(this.transfers
      .filter((transfer) => transfer.direction === 'in' && transfer.path && transfer.state !== 'done')
      .map(({ ip, guid, name, size, fileInfo, path: file, state }) => ({ ip, guid, name, size, fileInfo, path: file, state })));
  }

  request(transfer) {
    transfer.meter = new RateMeter();
    transfer.lastPrint = 0;
    transfer.lastProgress = this.now();
    transfer.stallShown = false;
    if (transfer.size === 0) {
      // The reserved empty file is already the whole file; the sender would
      // answer that nothing is left to send and no progress would follow.
      this.finish(transfer, 'in', this.peerName(transfer.ip), formatProgress(0, 0, 0));
      return;
    }
    transfer.state = 'receiving';
    this.saveDownloads();
    this.parvel.SendFileRequest(transfer.ip, transfer.path, transfer.fileInfo);
  }

  // shownPeer is already safe to print.
  finish(transfer, direction, shownPeer, shown) {
    transfer.state = 'done';
    this.print(`= file ${transfer.id} ${direction === 'in' ? 'received from' : 'sent to'} ${shownPeer}: ` +
      `${sanitize(transfer.name)} ${shown}`);
    if (direction === 'in') {
      this.saveDownloads();
      this.print(`= file ${transfer.id} saved to ${sanitize(transfer.path)}`);
    }
  }

  command_accept(id) {
    const transfer = this.transfer(id);
    if (transfer.direction !== 'in' || !['offered', 'declined'].includes(transfer.state)) {
      this.fail(`file ${id} is not an offer waiting for an answer (it is ${transfer.state})`);
      return;
    }
    fs.mkdirSync(this.options.downloads, { recursive: true });
    const reserved = new Set(this.transfers.map((other) => other.direction === 'in' && other.path).filter(Boolean));
    transfer.path = chooseDownloadPath(this.options.downloads, transfer.name,
      (candidate) => reserved.has(candidate) || fs.existsSync(candidate));
    // The empty file holds the name against later downloads, also across runs.
    fs.closeSync(fs.openSync(transfer.path, 'wx'));
    this.print(`< file ${id} accepted: saving to ${sanitize(transfer.path)}`);
    this.request(transfer);
  }

  command_decline(id) {
    const transfer = this.transfer(id);
    if (transfer.direction !== 'in' || transfer.state !== 'offered') {
      this.fail(`file ${id} is not an offer waiting for an answer (it is ${transfer.state})`);
      return;
    }
    transfer.state = 'declined';
    this.print(`< file ${id} declined`);
  }

  command_cancel(id) {
    const transfer = this.transfer(id);
    if (!['receiving', 'sending', 'offered'].includes(transfer.state)) {
      this.fail(`file ${id} is not running (it is ${transfer.state})`);
      return;
    }
    this.parvel.CancelFileTransfer(transfer.guid);
    transfer.state = 'cancelled';
    if (transfer.direction === 'in') {
      this.saveDownloads();
    }
    this.print(`x file ${id} cancelled${transfer.direction === 'in' && transfer.path ? ' (/resume continues it)' : ''}`);
  }

  command_resume(id) {
    const transfer = this.transfer(id);
    const stalled = transfer.direction === 'in' && this.isStalled(transfer, this.now());
    if (transfer.direction !== 'in' || !transfer.path || !(['cancelled', 'interrupted'].includes(transfer.state) || stalled)) {
      this.fail(`file ${id} cannot be resumed (it is ${transfer.state})`);
      return;
    }
    let have = 0;
    try {
      have = fs.statSync(transfer.path).size;
    } catch {
      // Gone: it starts over.
    }
    this.print(`< file ${id} resuming at ${formatSize(have)} into ${sanitize(transfer.path)}`);
    this.request(transfer);
  }

  command_name(name) {
    this.parvel.SetName(name);
    this.print(`This machine is now called ${sanitize(name)}`);
  }

  command_offline() {
    this.parvel.SetOnline(false);
    this.print('You now appear offline.');
  }

  command_online() {
    this.parvel.SetOnline(true);
    this.print('You now appear online.');
  }

  command_add(ip) {
    if (!IPV4.test(ip)) {
      this.fail(`'${sanitize(ip)}' is not an IPv4 address`);
      return;
    }
    this.parvel.AddCandidate(ip);
    this.print(`Asking ${ip}...`);
  }

  command_discover() {
    this.parvel.Broadcast();
    this.print('Looking for peers...');
  }

  command_quit() {
    this.quit();
  }

  // Completes command names, and paths after /send-file.
  complete(line) {
    const fileCommand = /^(\/(?:send-file|file|send)\s+)(.*)$/s.exec(line);
    if (fileCommand) {
      const typed = fileCommand[2];
      const expanded = typed.startsWith('~/') ? os.homedir() + typed.slice(1) : typed;
      const folder = expanded.endsWith('/') ? expanded : path.dirname(expanded);
      const start = expanded.endsWith('/') ? '' : path.basename(expanded);
      const shownFolder = typed.endsWith('/') ? typed : typed.slice(0, typed.length - start.length);
      let names = [];
      try {
        names = fs.readdirSync(folder || '.', { withFileTypes: true });
      } catch {
        return [[], typed];
      }
      const hits = names.filter((entry) => entry.name.startsWith(start) && (start.startsWith('.') || !entry.name.startsWith('.')))
        .map((entry) => shownFolder + entry.name + (entry.isDirectory() ? '/' : ''))
        .sort();
      return [hits, typed];
    }
    if (/^\/\S*$/.test(line)) {
      const hits = Object.keys(COMMANDS).map((name) => `/${name}`).filter((name) => name.startsWith(line));
      return [hits.map((hit) => (COMMANDS[hit.slice(1)].args === 'none' ? hit : `${hit} `)), line];
    }
    return [[], line];
  }

  // --- events -------------------------------------------------------------

  rememberPeer(peer) {
    let known = this.peersByIp.get(peer.mIp);
    const fresh = !known;
    if (fresh) {
      known = { index: this.peers.length + 1, ip: peer.mIp };
      this.peers.push(known);
      this.peersByIp.set(peer.mIp, known);
    }
    const changed = fresh || known.name !== peer.mName || known.online !== peer.mOnline;
    const cameOnline = !fresh && !known.online && peer.mOnline;
    const wentOffline = !fresh && known.online && !peer.mOnline;
    known.name = peer.mName;
    known.online = peer.mOnline;
    return { known, fresh, changed, cameOnline, wentOffline };
  }

  OnPeerAdd({ peer }) {
    this.OnPeerUpdate({ peer });
  }

  OnPeerUpdate({ peer }) {
    const { known, fresh, changed, cameOnline, wentOffline } = this.rememberPeer(peer);
    if (!changed) {
      return;
    }
    this.print(`${fresh ? '+' : '*'} peer ${known.index}: ${sanitize(known.name)} at ${known.ip}, ${known.online ? 'online' : 'offline'}`);
    if (wentOffline) {
      for (const transfer of this.transfers) {
        if (transfer.ip === known.ip && ['receiving', 'sending'].includes(transfer.state)) {
          transfer.state = 'interrupted';
          this.print(`x file ${transfer.id} interrupted${transfer.direction === 'in' ? ' (/resume continues it)' : ''}`);
        }
      }
      this.saveDownloads();
    }
    if (known.ip === this.current) {
      this.updatePrompt();
      if (cameOnline || fresh) {
        this.markRead(known.ip, this.shown);
      }
    }
  }

  OnSendText() {
    // SendText already recorded it; its statuses follow.
  }

  OnReceiveText({ peer, text }) {
    this.rememberPeer(peer);
    const known = this.peersByIp.get(peer.mIp);
    this.history.append(peer.mIp, {
      guid: text.mGuid, direction: 'in', kind: 'text', text: text.mText, timestamp: Number(text.mTimestamp),
      name: peer.mName, status: 'DELIVERED',
    });
    const elsewhere = peer.mIp === this.current ? '' : `  (peer ${known.index}: /chat ${known.index})`;
    this.print(`${formatTime(text.mTimestamp)} ${sanitize(peer.mName)}: ${sanitize(text.mText)}${elsewhere}`);
    if (peer.mIp === this.current) {
      this.shown.add(text.mGuid);
      this.markRead(peer.mIp, new Set([text.mGuid]));
    }
  }

  OnChangeMessageStatus({ peer, status }) {
    const entry = this.history.setStatus(peer.mIp, status.mGuid, status.mType);
    if (entry && entry.direction === 'out') {
      this.print(`~ ${status.mType.toLowerCase()}: "${shorten(entry.text)}" to ${sanitize(peer.mName)}`);
    }
  }

  OnSendFileInfo() {
    // command_send_file recorded the offer already.
  }

  OnReceiveFileInfo({ peer, fileInfo }) {
    this.rememberPeer(peer);
    const name = fileInfo.mPath.split(/[\\/]/).pop() || 'download';
    const existing = this.transfers.find((transfer) => transfer.direction === 'in' && transfer.guid === fileInfo.mGuid);
    if (existing) {
      return;
    }
    const transfer = this.addTransfer({
      direction: 'in', ip: peer.mIp, guid: fileInfo.mGuid, name, size: Number(fileInfo.mSize), fileInfo, path: null,
      state: 'offered',
    });
    this.history.append(peer.mIp, {
      guid: fileInfo.mGuid, direction: 'in', kind: 'file', text: `[file] ${name} (${formatSize(fileInfo.mSize)})`,
      timestamp: Number(fileInfo.mTimestamp), name: peer.mName, status: 'DELIVERED',
    });
    this.print(`? file ${transfer.id} offered by ${sanitize(peer.mName)} (${peer.mIp}): ${sanitize(name)}` +
      ` (${formatSize(fileInfo.mSize)}): /accept ${transfer.id} or /decline ${transfer.id}`);
  }

  progress(direction, { peer, progress }) {
    const transfer = this.transfers.find((candidate) => candidate.direction === direction && candidate.guid === progress.mGuid);
    if (!transfer || transfer.state === 'cancelled' || transfer.state === 'done') {
      return;
    }
    const now = this.now();
    transfer.state = direction === 'in' ? 'receiving' : 'sending';
    transfer.current = progress.mCurrent;
    transfer.lastProgress = now;
    transfer.stallShown = false;
    transfer.meter.add(now, progress.mCurrent);
    const done = progress.mPercentage >= 100 || (progress.mTotal > 0 && progress.mCurrent >= progress.mTotal);
    if (!done && now - transfer.lastPrint < PROGRESS_EVERY_MS) {
      return;
    }
    transfer.lastPrint = now;
    const shown = formatProgress(progress.mCurrent, progress.mTotal, transfer.meter.rate());
    if (done) {
      this.finish(transfer, direction, sanitize(peer.mName), shown);
      return;
    }
    const verb = direction === 'in' ? 'receiving from' : 'sending to';
    this.print(`= file ${transfer.id} ${verb} ${sanitize(peer.mName)}: ${sanitize(transfer.name)} ${shown}`);
  }

  OnSendProgressFile(event) {
    this.progress('out', event);
  }

  OnReceiveProgressFile(event) {
    this.progress('in', event);
  }

  OnError({ error }) {
    this.fail(sanitize(error.mMessage));
  }

  quit() {
    if (this.quitting) {
      return;
    }
    this.quitting = true;
    clearInterval(this.stallCheck);
    this.print('Leaving...');
    for (const subscription of this.subscriptions) {
      subscription.remove();
    }
    try {
      this.parvel.Stop();
    } catch (error) {
      this.output.write(`! ${sanitize(error.message)}\n`);
    }
    this.rl?.close();
    this.output.write('parvel stopped.\n');
    // Everything is saved by now. Should anything still hold the process
    // after the engine stopped, it ends anyway (modules are destroyed on exit).
    if (this.exit) {
      setTimeout(this.exit, QUIT_GRACE_MS).unref();
    }
  }
}

// The entry point: initialProps.args are the command-line arguments that the
// launcher did not take.
function run(initialProps, { registry, env, input, output, errors, home }) {
  const options = parseOptions(initialProps?.args ?? [], env, home);
  if (options.help) {
    output.write(`${USAGE.join('\n')}\n\nCommands:\n${helpText().join('\n')}\n`);
    return null;
  }
  if (options.error) {
    errors.write(`parvel: ${options.error}\n${USAGE[0]}\n`);
    process.exitCode = 2;
    return null;
  }
  let parvel;
  let storage;
  try {
    storage = registry.getEnforcing('ReactNativeStorageModule');
    parvel = registry.getEnforcing('ReactNativeParvelModule');
  } catch (error) {
    errors.write(`parvel: cannot start the engine: ${error.message}` +
      `${/in use/i.test(error.message) ? ' (is another parvel running on this machine?)' : ''}\n`);
    process.exitCode = 1;
    return null;
  }
  let application;
  try {
    application = new Application({ parvel, storage, options, input, output, exit: () => process.exit() });
  } catch (error) {
    parvel.Stop();
    errors.write(`parvel: ${error.message}\n`);
    process.exitCode = 1;
    return null;
  }
  // A failure inside an event listener must not end the program with a
  // stack trace: it is shown as a line, and the program goes on.
  process.on('uncaughtException', (error) => application.fail(sanitize(error?.message ?? String(error))));
  process.on('SIGTERM', () => application.quit());
  process.on('SIGHUP', () => application.quit());
  application.start();
  return application;
}

module.exports = { Application, run };
