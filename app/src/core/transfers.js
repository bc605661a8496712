'use strict';
// Offers and transfers: sending files (one, several, or folders) to a peer,
// answering offers, naming downloads, progress, stalls, interruptions,
// cancel and resume, and keeping unfinished downloads across runs.

const path = require('node:path');
const { Delivery, Direction, EntryKind, Transfer, isRunning } = require('./states.js');
const { Offers, sumCurrent, isWaiting } = require('./offers.js');
const { chooseDownloadPath, safeBaseName, announcedRelative, announcedPath } = require('./downloads.js');
const { resolveSendPaths } = require('./paths.js');
const { formatSize } = require('../format.js');

const STALLED_MS = 10000;
const STALL_CHECK_MS = 2000;
// Announcements of files sent together arrive one right after the other: a
// group is shown once none has come for this long.
const GROUP_QUIET_MS = 1000;
// Files of one offer asked for at the same time.
const PARALLEL_FILES = 3;

class Transfers {
  constructor(core) {
    this.core = core;
    this.offers = new Offers();
    this.timer = null;
    this.restore();
  }

  get fs() {
    return this.core.fs;
  }

  start() {
    this.timer = this.core.timers.setInterval(() => this.core.guard(() => this.checkStalled()), STALL_CHECK_MS);
    this.timer?.unref?.();
  }

  stop() {
    this.core.timers.clearInterval(this.timer);
    for (const offer of this.offers.all()) {
      this.core.timers.clearTimeout(offer.quiet);
    }
  }

  // extra: { file } for a change of one file, { have } for a resume.
  emit(offer, what, extra = {}) {
    this.core.emit({ type: 'offer', offer, what, ...extra });
  }

  get(id) {
    const offer = this.offers.get(id);
    if (!offer) {
      throw new Error(`no file ${id} (see /transfers)`);
    }
    return offer;
  }

  // --- keeping downloads across runs ---------------------------------------

  // Downloads cut short in an earlier run can be resumed into their files.
  restore() {
    const groups = new Map();
    for (const saved of this.core.history.downloads()) {
      if (saved.state === Transfer.DONE || !saved.path || !saved.fileInfo || !saved.guid) {
        continue;
      }
      const key = saved.group ?? saved.guid;
      const file = { guid: saved.guid, name: saved.name, size: Number(saved.size) || 0, fileInfo: saved.fileInfo, path: saved.path,
        state: Transfer.INTERRUPTED };
      const offer = groups.get(key);
      if (offer) {
        this.offers.attach(offer, file);
      } else {
        groups.set(key, this.offers.add({
          direction: Direction.IN, ip: saved.ip, state: Transfer.INTERRUPTED, name: saved.label ?? saved.name,
          folder: saved.folder ?? null, files: [file], collecting: false, savedTo: saved.savedTo ?? saved.path,
        }));
      }
    }
  }

  save() {
    const list = [];
    for (const offer of this.offers.all()) {
      if (offer.direction !== Direction.IN || offer.state === Transfer.DONE || !offer.files.some((file) => file.path)) {
        continue;
      }
      for (const file of offer.files) {
        list.push({
          ip: offer.ip, guid: file.guid, name: file.name, size: file.size, fileInfo: file.fileInfo, path: file.path,
          state: file.state === Transfer.DONE ? Transfer.DONE : offer.state,
          ...(offer.files.length > 1 || offer.folder
            ? { group: offer.files[0].guid, label: offer.name, folder: offer.folder, savedTo: offer.savedTo } : {}),
        });
      }
    }
    this.core.history.saveDownloads(list);
  }

  // Answers why the downloads folder cannot take files, or null.
  checkDownloads() {
    const folder = this.core.options.downloads;
    try {
      this.fs.mkdirSync(folder, { recursive: true });
      this.fs.accessSync(folder, this.fs.constants.W_OK);
      return null;
    } catch (error) {
      return error.code === 'ENOTDIR' || error.code === 'EEXIST' ? 'it is not a folder' : error.message;
    }
  }

  // --- sending -------------------------------------------------------------

  send(ip, line) {
    const chosen = resolveSendPaths(line, { fs: this.fs, home: this.core.home, cwd: this.core.cwd() });
    if (chosen.error) {
      throw new Error(chosen.error);
    }
    return this.offerFiles(ip, chosen);
  }

  // files: [{ path, base, relative }] as resolveSendPaths answers them;
  // folders: the names of the folders they were found in.
  offerFiles(ip, { files, folders = [] }) {
    // One plain file goes out under its own path, as it always did.
    const grouped = files.length > 1 || folders.length > 0;
    const announced = files.map((file) => {
      const info = this.core.parvel.SendFileInfo(ip, grouped ? announcedPath(file.base, file.relative) : file.path);
      return { guid: info.mGuid, name: grouped ? file.relative : path.basename(file.path), size: Number(info.mSize),
        path: file.path, announced: info.mPath, state: Transfer.OFFERED, timestamp: Number(info.mTimestamp) };
    });
    const name = folders.length === 1 && files.every((file) => file.relative.startsWith(`${folders[0]}/`)) ? `${folders[0]}/`
      : (grouped ? `${files.length} files` : announced[0].name);
    const offer = this.offers.add({ direction: Direction.OUT, ip, state: Transfer.OFFERED, name, folder: folders[0] ?? null,
      files: announced, collecting: false });
    this.core.history.append(ip, {
      guid: announced[0].guid, direction: Direction.OUT, kind: EntryKind.FILE, text: this.entryText(offer),
      timestamp: announced[0].timestamp, name: 'me', status: Delivery.SENDING,
    });
    this.core.emit({ type: 'entry', ip, entry: this.core.history.find(ip, announced[0].guid), added: true, previous: null });
    this.emit(offer, 'offered');
    return offer;
  }

  entryText(offer) {
    return offer.files.length === 1 && !offer.folder
      ? `[file] ${offer.files[0].name} (${formatSize(offer.size)})`
      : `[files] ${offer.name} (${offer.files.length} file${offer.files.length === 1 ? '' : 's'}, ${formatSize(offer.size)})`;
  }

  // A FAILED status for an announcement of ours: that file never reached the peer.
  announcementStatus(status) {
    const found = this.offers.find(Direction.OUT, status.mGuid);
    if (!found || status.mType !== Delivery.FAILED || found.file.state !== Transfer.OFFERED) {
      return;
    }
    found.file.state = Transfer.FAILED;
    if (found.offer.state === Transfer.OFFERED) {
      found.offer.state = Transfer.FAILED;
      this.emit(found.offer, 'failed', { file: found.file });
    }
  }

  // Announces again the files of failed offers to ip; answers how many offers.
  retry(ip) {
    let count = 0;
    for (const offer of this.offers.all()) {
      if (offer.direction !== Direction.OUT || offer.ip !== ip || offer.state !== Transfer.FAILED) {
        continue;
      }
      for (const file of offer.files.filter((each) => each.state === Transfer.FAILED || each.state === Transfer.OFFERED)) {
        const info = this.core.parvel.SendFileInfo(ip, file.announced ?? file.path);
        this.offers.byGuid.delete(`${Direction.OUT}:${file.guid}`);
        file.guid = info.mGuid;
        file.state = Transfer.OFFERED;
        this.offers.attach(offer, file);
      }
      offer.state = Transfer.OFFERED;
      ++count;
      this.emit(offer, 'offered');
    }
    return count;
  }

  // --- receiving -----------------------------------------------------------

  offerReceived(record, fileInfo) {
    const peer = this.core.peerChanged(record);
    if (this.offers.find(Direction.IN, fileInfo.mGuid)) {
      return;
    }
    const relative = announcedRelative(fileInfo.mPath);
    const file = {
      guid: fileInfo.mGuid, name: relative ? relative.join('/') : (String(fileInfo.mPath).split(/[\\/]/).pop() || 'download'),
      relative, size: Number(fileInfo.mSize) || 0, fileInfo, path: null, state: Transfer.OFFERED,
    };
    const folder = relative && relative.length > 1 ? relative[0] : null;
    const open = relative && this.offers.all().findLast((offer) => offer.direction === Direction.IN && offer.ip === peer.ip &&
      offer.collecting && offer.folder === folder);
    if (open) {
      this.offers.attach(open, file);
      open.name = folder ? `${folder}/` : `${open.files.length} files`;
      this.core.timers.clearTimeout(open.quiet);
      open.quiet = this.core.timers.setTimeout(() => this.core.guard(() => this.announce(open, record)), GROUP_QUIET_MS);
      return;
    }
    const offer = this.offers.add({
      direction: Direction.IN, ip: peer.ip, state: Transfer.OFFERED, name: folder ? `${folder}/` : file.name, folder,
      files: [file], collecting: Boolean(relative),
    });
    if (offer.collecting) {
      offer.quiet = this.core.timers.setTimeout(() => this.core.guard(() => this.announce(offer, record)), GROUP_QUIET_MS);
    } else {
      this.announce(offer, record);
    }
  }

  // The offer is complete: it is shown, and can be answered.
  announce(offer, record) {
    offer.collecting = false;
    const first = offer.files[0];
    this.core.appendIncoming(offer.ip, {
      guid: first.guid, direction: Direction.IN, kind: EntryKind.FILE, text: this.entryText(offer),
      timestamp: Number(first.fileInfo.mTimestamp), name: record.mName, status: Delivery.DELIVERED,
    });
    this.emit(offer, 'offered');
  }

  // What can be done with an offer now, so that a face offers only that.
  actions(offer) {
    const incoming = offer.direction === Direction.IN;
    return {
      accept: isWaiting(offer) && !offer.collecting,
      decline: incoming && offer.state === Transfer.OFFERED && !offer.collecting,
      cancel: [Transfer.RECEIVING, Transfer.SENDING, Transfer.OFFERED].includes(offer.state),
      resume: incoming && offer.files.some((file) => file.path) &&
        ([Transfer.CANCELLED, Transfer.INTERRUPTED].includes(offer.state) || this.isStalled(offer, this.core.now())),
      retry: !incoming && offer.state === Transfer.FAILED,
    };
  }

  accept(id) {
    const offer = this.get(id);
    if (!this.actions(offer).accept) {
      throw new Error(`file ${id} is not an offer waiting for an answer (it is ${offer.state})`);
    }
    const unusable = this.checkDownloads();
    if (unusable) {
      throw new Error(`cannot save into ${this.core.options.downloads}: ${unusable}`);
    }
    this.placeFiles(offer);
    offer.state = Transfer.RECEIVING;
    offer.startedAt = this.core.now();
    this.emit(offer, 'accepted');
    this.begin(offer);
  }

  // Chooses a free name for every file (and for the folder they came in)
  // and reserves it with an empty file, which also holds it across runs.
  placeFiles(offer) {
    const downloads = this.core.options.downloads;
    const reserved = new Set(this.offers.all().flatMap((other) => other.files.map((file) => file.path)).filter(Boolean));
    const taken = (candidate) => reserved.has(candidate) || this.fs.existsSync(candidate);
    let root = downloads;
    if (offer.folder) {
      root = chooseDownloadPath(downloads, offer.folder, taken);
      this.fs.mkdirSync(root);
      offer.savedTo = root;
    }
    for (const file of offer.files) {
      const parts = file.relative ?? [safeBaseName(file.fileInfo.mPath)];
      const inner = offer.folder ? parts.slice(1) : parts.slice(-1);
      const folder = path.join(root, ...inner.slice(0, -1));
      this.fs.mkdirSync(folder, { recursive: true });
      file.path = chooseDownloadPath(folder, inner.at(-1) ?? 'download', taken);
      reserved.add(file.path);
      this.fs.closeSync(this.fs.openSync(file.path, 'wx'));
      file.state = Transfer.OFFERED;
    }
    offer.savedTo ??= offer.files.length === 1 ? offer.files[0].path : downloads;
  }

  // Asks for the files of an offer that are not done, a few at a time.
  begin(offer) {
    offer.lastProgress = this.core.now();
    offer.stalled = false;
    // Speed counts from the request, so the first progress already has one.
    offer.meter.reset();
    offer.meter.add(offer.lastProgress, sumCurrent(offer));
    this.save();
    this.pump(offer);
  }

  pump(offer) {
    if (offer.state !== Transfer.RECEIVING) {
      return;
    }
    let asked = offer.files.filter((file) => file.state === Transfer.RECEIVING).length;
    for (const file of offer.files) {
      if (asked >= PARALLEL_FILES) {
        break;
      }
      if (file.state !== Transfer.OFFERED) {
        continue;
      }
      if (file.size === 0) {
        // The reserved empty file is already the whole file; the sender would
        // answer that nothing is left to send and no progress would follow.
        file.state = Transfer.DONE;
        continue;
      }
      file.state = Transfer.RECEIVING;
      ++asked;
      this.core.parvel.SendFileRequest(offer.ip, file.path, file.fileInfo);
    }
    this.finishIfDone(offer);
  }

  finishIfDone(offer) {
    if (offer.state === Transfer.DONE || !offer.files.every((file) => file.state === Transfer.DONE)) {
      return false;
    }
    offer.state = Transfer.DONE;
    offer.current = offer.size;
    offer.finishedAt = this.core.now();
    this.emit(offer, 'done');
    if (offer.direction === Direction.IN) {
      this.save();
    }
    return true;
  }

  decline(id) {
    const offer = this.get(id);
    if (!this.actions(offer).decline) {
      throw new Error(`file ${id} is not an offer waiting for an answer (it is ${offer.state})`);
    }
    offer.state = Transfer.DECLINED;
    this.emit(offer, 'declined');
  }

  cancel(id) {
    const offer = this.get(id);
    if (!this.actions(offer).cancel) {
      throw new Error(`file ${id} is not running (it is ${offer.state})`);
    }
    for (const file of offer.files) {
      if (file.state !== Transfer.DONE) {
        if (offer.direction === Direction.OUT || file.state === Transfer.RECEIVING) {
          this.core.parvel.CancelFileTransfer(file.guid);
        }
        file.state = Transfer.CANCELLED;
      }
    }
    offer.state = Transfer.CANCELLED;
    if (offer.direction === Direction.IN) {
      this.save();
    }
    this.emit(offer, 'cancelled');
  }

  resume(id) {
    const offer = this.get(id);
    if (!this.actions(offer).resume) {
      throw new Error(`file ${id} cannot be resumed (it is ${offer.state})`);
    }
    let have = 0;
    for (const file of offer.files) {
      if (file.state === Transfer.DONE) {
        continue;
      }
      try {
        file.current = this.fs.statSync(file.path).size;
      } catch {
        // Gone: it starts over.
        file.current = 0;
      }
      have += file.current;
      // A stalled file is asked for again from where its partial file ends.
      file.state = Transfer.OFFERED;
    }
    offer.state = Transfer.RECEIVING;
    offer.current = sumCurrent(offer);
    offer.startedAt ??= this.core.now();
    this.emit(offer, 'resuming', { have });
    this.begin(offer);
  }

  // --- progress, stalls, interruptions -------------------------------------

  progress(direction, progress, peer) {
    const found = this.offers.find(direction, progress.mGuid);
    if (!found) {
      return;
    }
    const { offer, file } = found;
    // The name the engine knows, for a peer not heard of yet in this run.
    offer.peerName = peer?.mName ?? offer.peerName;
    if ([Transfer.CANCELLED, Transfer.DONE, Transfer.DECLINED].includes(offer.state) || file.state === Transfer.DONE) {
      return;
    }
    const now = this.core.now();
    const running = direction === Direction.IN ? Transfer.RECEIVING : Transfer.SENDING;
    if (offer.state !== running) {
      offer.startedAt ??= now;
      offer.state = running;
    }
    file.state = running;
    file.current = progress.mCurrent;
    offer.lastProgress = now;
    offer.stalled = false;
    offer.current = sumCurrent(offer);
    offer.meter.add(now, offer.current);
    const done = progress.mPercentage >= 100 || (progress.mTotal > 0 && progress.mCurrent >= progress.mTotal);
    if (!done) {
      this.emit(offer, 'progress', { file });
      return;
    }
    file.state = Transfer.DONE;
    file.current = file.size;
    offer.current = sumCurrent(offer);
    if (offer.files.length > 1) {
      this.emit(offer, 'file-done', { file });
    }
    if (!this.finishIfDone(offer)) {
      if (direction === Direction.IN) {
        this.save();
        this.pump(offer);
      }
      this.emit(offer, 'progress', { file });
    }
  }

  isStalled(offer, now) {
    return isRunning(offer.state) && now - (offer.lastProgress ?? now) > STALLED_MS;
  }

  // The engine tells neither end when the other cancels or goes quiet: a
  // transfer that has made no progress for a while is pointed out once.
  checkStalled() {
    const now = this.core.now();
    for (const offer of this.offers.all()) {
      if (!offer.stalled && this.isStalled(offer, now)) {
        offer.stalled = true;
        this.emit(offer, 'stalled');
      }
    }
  }

  peerWentOffline(ip) {
    let changed = false;
    for (const offer of this.offers.all()) {
      if (offer.ip === ip && isRunning(offer.state)) {
        offer.state = Transfer.INTERRUPTED;
        for (const file of offer.files) {
          if (file.state !== Transfer.DONE) {
            file.state = Transfer.INTERRUPTED;
          }
        }
        changed = true;
        this.emit(offer, 'interrupted');
      }
    }
    if (changed) {
      this.save();
    }
  }
}

module.exports = { Transfers, STALLED_MS, GROUP_QUIET_MS, PARALLEL_FILES };
