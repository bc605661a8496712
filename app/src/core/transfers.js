'use strict';
// Offers and transfers: sending files (one, several, or folders) to a peer,
// answering offers, naming downloads, progress, stalls, interruptions,
// cancel and resume, how each transfer ended, and keeping unfinished
// downloads and open offers across runs.

const path = require('node:path');
const { Delivery, Direction, EntryKind, Transfer, Verification, isRunning } = require('./states.js');
const { Offers, sumCurrent, changeFile, allSettled, allAnnounced, changeHashed, isWaiting } = require('./offers.js');
const { Phase, canMove, move, enter, canResume, isFinal } = require('./offerstate.js');
const { deviceKey } = require('./peers.js');
const {
  chooseDownloadPath, safeBaseName, announcedRelative, announcedPath, nameInDownloads, refuseLinks,
} = require('./downloads.js');
const { partPath, isTaken, finishPart } = require('./partfiles.js');
const openOffers = require('./openoffers.js');
const { resolveSendPaths } = require('./paths.js');
const { formatSize } = require('../format.js');

const STALLED_MS = 10000;
const STALL_CHECK_MS = 2000;
// Announcements of files sent together arrive one right after the other: a
// group is shown once none has come for this long.
const GROUP_QUIET_MS = 1000;
// Files of one offer asked for at the same time: a few, and more while those
// asked for are small, since a small file's time goes into its round trips
// rather than its bytes.
const PARALLEL_FILES = 3;
const PARALLEL_SMALL_FILES = 16;
const SMALL_FILES_BYTES = 16 * 1024 * 1024;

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
    if (offer.direction === Direction.OUT && what !== 'progress') {
      this.saveOffers();
    }
    this.core.emit({ type: 'offer', offer, what, ...extra });
  }

  // Engines that tell how transfers end let a download wait for its
  // checksum's verdict, and an upload for its end (which the engine raises
  // once the receiver told its verdict, when it can); with others a transfer
  // is complete at its last byte.
  get endsTold() {
    return typeof this.core.parvel.OnTransferEnd === 'function';
  }

  peerNameOf(offer, record = null) {
    return record?.mName || this.core.peers.get(offer.ip)?.name || offer.peerName || offer.ip;
  }

  get(id) {
    const offer = this.offers.get(id);
    if (!offer) {
      throw new Error(`no file ${id} (see /transfers)`);
    }
    return offer;
  }

  // --- keeping downloads across runs ---------------------------------------

  // Downloads of an earlier run come back as they were: one cut short (by
  // the peer going away, or by the end of that run) can be resumed into its
  // file, a failed one shows why. A cancelled or withdrawn one is over: its
  // partial file goes (earlier versions kept those).
  restore() {
    const groups = new Map();
    for (const saved of this.core.history.downloads()) {
      if (saved.state === Transfer.DONE || !saved.path || !saved.fileInfo || !saved.guid) {
        continue;
      }
      const kept = restoredPhase(saved);
      if (!kept) {
        this.discardPart(saved.part);
        continue;
      }
      const key = saved.group ?? saved.guid;
      // Downloads of earlier versions were written under their final name.
      const file = { guid: saved.guid, name: saved.name, size: Number(saved.size) || 0, fileInfo: saved.fileInfo, path: saved.path,
        part: saved.part ?? null, state: kept.phase === Phase.FAILED ? Transfer.FAILED : Transfer.INTERRUPTED };
      const offer = groups.get(key);
      if (offer) {
        this.offers.attach(offer, file);
      } else {
        groups.set(key, this.offers.add({
          direction: Direction.IN, ip: saved.ip, ...kept, name: saved.label ?? saved.name,
          folder: saved.folder ?? null, files: [file], collecting: false, savedTo: saved.savedTo ?? saved.path,
        }));
      }
    }
    // Open offers come back only where the engine can serve them again.
    if (typeof this.core.parvel.ServeFileInfo === 'function') {
      for (const fields of openOffers.fromRecords(this.core.history.offers())) {
        this.offers.add(fields);
      }
    }
  }

  // Has the engine serve the open offers of the last run again (after it
  // started); an offer whose file changed since is refused.
  serveRestored() {
    const served = [];
    const refused = [];
    for (const offer of this.offers.all().filter((each) => each.restored)) {
      offer.restored = false;
      try {
        for (const file of offer.files.filter((each) => each.state === Transfer.OFFERED)) {
          this.core.parvel.ServeFileInfo(this.core.addressOf(offer.ip), file.fileInfo, String(file.modified ?? 0));
        }
        served.push(offer);
      } catch (error) {
        this.refuse(offer, error);
        refused.push(offer);
      }
    }
    if (served.length > 0 || refused.length > 0) {
      this.saveOffers();
      // Told with the rest of what the start found (reportStart).
      this.restoredOffers = { served, refused };
    }
  }

  // An offer the engine will not serve (its file changed since it was
  // offered): whatever it was waiting for, it ends here.
  refuse(offer, error) {
    enter(offer, Phase.FAILED, { code: 'refused', message: String(error?.message ?? error) });
    for (const file of offer.files.filter((each) => each.state !== Transfer.DONE)) {
      file.state = Transfer.FAILED;
    }
    this.emit(offer, 'failed');
  }

  saveOffers() {
    this.core.history.saveOffers(() => openOffers.toRecords(this.offers.all()));
  }

  // The downloads that are not over, each with its phase and the reason
  // for it as they are when they are written.
  save() {
    this.core.history.saveDownloads(() => this.downloadRecords());
  }

  downloadRecords() {
    const list = [];
    for (const offer of this.offers.all()) {
      if (offer.direction !== Direction.IN || isFinal(offer) || !offer.files.some((file) => file.path)) {
        continue;
      }
      for (const file of offer.files) {
        list.push({
          ip: offer.ip, guid: file.guid, name: file.name, size: file.size, fileInfo: file.fileInfo, path: file.path, part: file.part ?? null,
          phase: offer.phase, why: offer.why,
          // A file whose checksum disagreed is not to be resumed: it is there as a whole.
          state: file.state === Transfer.DONE || file.verification === Verification.MISMATCH ? Transfer.DONE : offer.state,
          ...(offer.files.length > 1 || offer.folder
            ? { group: offer.files[0].guid, label: offer.name, folder: offer.folder, savedTo: offer.savedTo } : {}),
        });
      }
    }
    return list;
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
      // Taken before the announcement: a change after it is a change since the offer.
      const modified = this.modifiedOf(file.path);
      const info = this.core.parvel.SendFileInfo(this.core.addressOf(ip), grouped ? announcedPath(file.base, file.relative) : file.path);
      return { guid: info.mGuid, name: grouped ? file.relative : path.basename(file.path), size: Number(info.mSize),
        path: file.path, announced: info.mPath, state: Transfer.OFFERED, timestamp: Number(info.mTimestamp), fileInfo: info, modified };
    });
    const folder = commonFolder(files.map((file) => file.relative.split('/')));
    const name = folder !== null ? `${folder}/` : (grouped ? `${files.length} files` : announced[0].name);
    const offer = this.offers.add({ direction: Direction.OUT, ip, phase: Phase.OFFERED, name, folder,
      files: announced, collecting: false, timestamp: announced[0].timestamp });
    this.core.history.append(ip, {
      guid: announced[0].guid, direction: Direction.OUT, kind: EntryKind.FILE, text: this.entryText(offer),
      timestamp: announced[0].timestamp, name: 'me', status: Delivery.SENDING,
    });
    this.core.emit({ type: 'entry', ip, entry: this.core.history.find(ip, announced[0].guid), added: true, previous: null });
    this.emit(offer, 'offered');
    return offer;
  }

  entryText(offer) {
    if (offer.files.length === 1 && !offer.folder) {
      return `[file] ${offer.files[0].name} (${formatSize(offer.size)})`;
    }
    // "3 files" says the count already.
    const count = offer.folder ? `${offer.files.length} file${offer.files.length === 1 ? '' : 's'}, ` : '';
    return `[files] ${offer.name} (${count}${formatSize(offer.size)})`;
  }

  // The file's modification time as the engine reads it (milliseconds), so
  // that it can tell later whether the file changed since it was offered.
  modifiedOf(filePath) {
    try {
      if (typeof this.core.parvel.GetFileModified === 'function') {
        return String(this.core.parvel.GetFileModified(filePath));
      }
      return String(Math.floor(this.fs.statSync(filePath).mtimeMs));
    } catch {
      return null;
    }
  }

  // A FAILED status for an announcement of ours: that file did not reach
  // the peer. The offer waits in the queue (or has failed too often).
  announcementStatus(ip, status) {
    const found = this.offers.find(Direction.OUT, status.mGuid);
    if (!found || status.mType !== Delivery.FAILED || found.file.state !== Transfer.OFFERED) {
      return;
    }
    const { offer, file } = found;
    const entry = this.core.history.find(ip, offer.files[0].guid);
    if (entry && ![Delivery.QUEUED, Delivery.FAILED].includes(entry.status)) {
      this.core.outbox.failed(ip, entry);
    }
    const queued = entry?.status === Delivery.QUEUED;
    file.state = queued ? Transfer.QUEUED : Transfer.FAILED;
    if ([Phase.OFFERED, Phase.PREPARING].includes(offer.phase) &&
      move(offer, queued ? Phase.QUEUED : Phase.FAILED, queued ? null : { code: 'undelivered' })) {
      this.emit(offer, queued ? 'queued' : 'failed', { file });
    }
  }

  // /retry: failed offers to ip go back into the queue; answers how many
  // offers wait there.
  retry(ip) {
    let count = 0;
    for (const offer of this.offers.all()) {
      if (offer.direction !== Direction.OUT || offer.ip !== ip || !(offer.phase === Phase.QUEUED || isUndelivered(offer))) {
        continue;
      }
      for (const file of offer.files.filter((each) => each.state === Transfer.FAILED)) {
        file.state = Transfer.QUEUED;
      }
      const entry = this.core.history.find(ip, offer.files[0].guid);
      if (entry && entry.status !== Delivery.QUEUED) {
        const previous = entry.status;
        this.core.history.update(ip, entry, { status: Delivery.QUEUED, tries: 0 });
        this.core.emit({ type: 'entry', ip, entry, added: false, previous });
      }
      if (offer.phase !== Phase.QUEUED && move(offer, Phase.QUEUED)) {
        this.emit(offer, 'queued');
      }
      ++count;
    }
    return count;
  }

  // Announces the queued files of the offer of a queued conversation entry;
  // answers the GUID the entry has now.
  sendQueued(ip, entry) {
    const found = this.offers.find(Direction.OUT, entry.guid);
    if (!found) {
      throw new Error('the offer is no longer kept');
    }
    const { offer } = found;
    const parvel = this.core.parvel;
    try {
      for (const file of offer.files.filter((each) => [Transfer.QUEUED, Transfer.FAILED].includes(each.state))) {
        if (typeof parvel.ResendFileInfo === 'function' && file.fileInfo) {
          parvel.ResendFileInfo(this.core.addressOf(ip), file.fileInfo, String(file.modified ?? 0));
        } else {
          const info = parvel.SendFileInfo(this.core.addressOf(ip), file.announced ?? file.path);
          this.offers.byGuid.delete(`${Direction.OUT}:${file.guid}`);
          file.guid = info.mGuid;
          file.fileInfo = info;
          this.offers.attach(offer, file);
        }
        file.state = Transfer.OFFERED;
      }
    } catch (error) {
      this.refuse(offer, error);
      throw error;
    }
    move(offer, Phase.OFFERED);
    this.core.outbox.rekey(ip, entry, offer.files[0].guid);
    this.emit(offer, 'offered');
    return offer.files[0].guid;
  }

  // --- receiving -----------------------------------------------------------

  offerReceived(record, fileInfo) {
    const key = deviceKey(this.core.peerChanged(record));
    // An offer sent again (after its sender restarted or found this machine
    // back) is the one already here.
    if (this.offers.find(Direction.IN, fileInfo.mGuid) || this.isKnownOffer(key, fileInfo.mGuid)) {
      return;
    }
    const relative = announcedRelative(fileInfo.mPath);
    const file = {
      guid: fileInfo.mGuid, name: relative ? relative.join('/') : (String(fileInfo.mPath).split(/[\\/]/).pop() || 'download'),
      relative, size: Number(fileInfo.mSize) || 0, fileInfo, path: null, state: Transfer.OFFERED,
    };
    const folder = relative ? commonFolder([relative]) : null;
    // Files sent together are one offer, whatever folders they came from.
    const open = relative && this.offers.all().findLast((offer) => offer.direction === Direction.IN && offer.ip === key &&
      offer.collecting);
    if (open) {
      this.offers.attach(open, file);
      // The files before shared open.folder, if any.
      open.folder = open.folder !== null && commonFolder([relative]) === open.folder ? open.folder : null;
      open.name = open.folder !== null ? `${open.folder}/` : `${open.files.length} files`;
      this.core.timers.clearTimeout(open.quiet);
      open.quiet = this.core.timers.setTimeout(() => this.core.guard(() => this.announce(open, record)), GROUP_QUIET_MS);
      return;
    }
    const offer = this.offers.add({
      direction: Direction.IN, ip: key, phase: Phase.OFFERED, name: folder !== null ? `${folder}/` : file.name, folder,
      files: [file], collecting: Boolean(relative),
    });
    if (offer.collecting) {
      offer.quiet = this.core.timers.setTimeout(() => this.core.guard(() => this.announce(offer, record)), GROUP_QUIET_MS);
    } else {
      this.announce(offer, record);
    }
  }

  // Whether the conversation already shows an offer with that announcement.
  isKnownOffer(ip, guid) {
    return this.core.history.conversation(ip).some((entry) => entry.kind === EntryKind.FILE && entry.direction === Direction.IN &&
      (entry.guid === guid || entry.guids?.includes(guid)));
  }

  // The offer is complete: it is shown, and can be answered.
  announce(offer, record) {
    offer.collecting = false;
    const first = offer.files[0];
    this.core.appendIncoming(offer.ip, {
      guid: first.guid, direction: Direction.IN, kind: EntryKind.FILE, text: this.entryText(offer),
      timestamp: Number(first.fileInfo.mTimestamp), name: record.mName, status: Delivery.DELIVERED,
      ...(offer.files.length > 1 ? { guids: offer.files.map((file) => file.guid) } : {}),
    });
    this.emit(offer, 'offered');
  }

  // /clear: offers that ended and leave nothing to do go from the lists of
  // transfers (their conversation entries stay); answers how many.
  clearFinished() {
    let count = 0;
    for (const offer of this.offers.all()) {
      const actions = this.actions(offer);
      if (offer.cleared || offer.collecting || Object.values(actions).some(Boolean) || isRunning(offer.state) ||
        [Transfer.OFFERED, Transfer.QUEUED, Transfer.PREPARING].includes(offer.state)) {
        continue;
      }
      offer.cleared = true;
      ++count;
      this.core.emit({ type: 'offer', offer, what: 'cleared' });
    }
    return count;
  }

  // Whether the offer this machine made under that announcement has ended.
  hasSettled(guid) {
    const offer = this.offers.find(Direction.OUT, guid)?.offer;
    return Boolean(offer) && (isFinal(offer) || [Phase.DECLINED, Phase.CANCELLED_BY_PEER].includes(offer.phase));
  }

  // What can be done with an offer now, so that a face offers only that.
  actions(offer) {
    const incoming = offer.direction === Direction.IN;
    return {
      accept: isWaiting(offer) && !offer.collecting,
      decline: isWaiting(offer) && !offer.collecting,
      cancel: !offer.collecting && canMove(offer, incoming ? Phase.CANCELLED_HERE : Phase.WITHDRAWN),
      resume: offer.files.some((file) => file.path) && (canResume(offer) ||
        ([Phase.ACCEPTED, Phase.MOVING].includes(offer.phase) && this.isStalled(offer, this.core.now()))),
      retry: isUndelivered(offer),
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
    move(offer, Phase.ACCEPTED);
    offer.startedAt = this.core.now();
    this.emit(offer, 'accepted');
    this.begin(offer);
  }

  // Chooses a free name for every file (and for the folder they came in)
  // and reserves it with an empty partial file, which also holds it across runs.
  placeFiles(offer) {
    const downloads = this.core.options.downloads;
    const reserved = new Set(this.offers.all().flatMap((other) => other.files.map((file) => file.path)).filter(Boolean));
    const taken = (candidate) => reserved.has(candidate) || isTaken(this.fs, candidate);
    let root = downloads;
    if (offer.folder) {
      root = chooseDownloadPath(downloads, offer.folder, taken);
      this.fs.mkdirSync(root);
      offer.savedTo = root;
    }
    // Files of one folder share its checks: within this one synchronous pass
    // nothing here changes a folder, so a second look would see the same.
    const prepared = new Set();
    for (const file of offer.files) {
      const parts = file.relative ?? [safeBaseName(file.fileInfo.mPath)];
      // Files from several folders keep the folders they came in.
      const inner = offer.folder ? parts.slice(1) : parts;
      const folder = path.join(root, ...inner.slice(0, -1));
      if (!prepared.has(folder)) {
        refuseLinks(this.fs, downloads, folder);
        this.fs.mkdirSync(folder, { recursive: true });
        prepared.add(folder);
      }
      file.path = chooseDownloadPath(folder, inner.at(-1) ?? 'download', taken);
      file.part = partPath(file.path);
      reserved.add(file.path);
      this.reserve(file.part);
      file.state = Transfer.OFFERED;
    }
    offer.savedTo ??= offer.files.length === 1 ? offer.files[0].path : downloads;
  }

  // An empty partial file, made here and nowhere else: whatever took the name
  // meanwhile (a link included) is left alone, and said so.
  reserve(part) {
    try {
      this.fs.closeSync(this.fs.openSync(part, 'wx'));
    } catch (error) {
      const why = error.code === 'EEXIST' ? 'something else took the name meanwhile' : (error.code ?? error.message);
      throw new Error(`cannot reserve '${nameInDownloads(this.core.options.downloads, part)}' in the downloads folder: ${why}`);
    }
  }

  // The engine writes a download where it is asked to, following links: a
  // partial file must still be the one parvel made.
  checkWritable(file) {
    refuseLinks(this.fs, this.core.options.downloads, file.part ?? file.path);
  }

  // Asks for the files of an offer that are not done, a few at a time.
  begin(offer) {
    offer.lastProgress = this.core.now();
    offer.stalled = false;
    // Speed counts from the request, so the first progress already has one.
    this.startRun(offer, offer.lastProgress);
    offer.meter.reset();
    offer.meter.add(offer.lastProgress, offer.current);
    offer.firstOpen = 0;
    offer.firstUnsettled = 0;
    this.save();
    this.pump(offer);
  }

  pump(offer) {
    if (![Phase.ACCEPTED, Phase.MOVING].includes(offer.phase)) {
      return;
    }
    // Files are asked for, and mostly end, in their order: those before the
    // first one not done need no look, which keeps a folder of thousands of
    // files from being walked whole at the end of each file. Running ones come
    // before the first one still to ask for.
    const { files } = offer;
    offer.firstOpen ??= 0;
    while (offer.firstOpen < files.length && files[offer.firstOpen].state === Transfer.DONE) {
      ++offer.firstOpen;
    }
    let asked = 0;
    let askedBytes = 0;
    const room = (file) => asked < PARALLEL_FILES ||
      (asked < PARALLEL_SMALL_FILES && askedBytes + file.size <= SMALL_FILES_BYTES);
    for (let index = offer.firstOpen; index < files.length; ++index) {
      const file = files[index];
      if (file.state === Transfer.RECEIVING) {
        ++asked;
        askedBytes += file.size;
        continue;
      }
      if (file.state !== Transfer.OFFERED) {
        continue;
      }
      if (!room(file)) {
        break;
      }
      if (file.size === 0) {
        // The reserved empty file is already the whole file; the sender would
        // answer that nothing is left to send and no progress would follow.
        this.completeFile(offer, file, Verification.UNVERIFIED);
        continue;
      }
      try {
        this.checkWritable(file);
      } catch (error) {
        this.endFile(offer, file, Transfer.FAILED, Phase.FAILED, { code: 'not-writable', message: error.message }, 'failed');
        return;
      }
      file.state = Transfer.RECEIVING;
      ++asked;
      askedBytes += file.size;
      this.core.parvel.SendFileRequest(this.core.addressOf(offer.ip), file.part ?? file.path, file.fileInfo);
    }
    this.finishIfDone(offer);
  }

  // A download that arrived whole takes its final name, or one that says its
  // checksum disagreed (then it is not complete, and the offer fails).
  completeFile(offer, file, verification) {
    file.verification = verification;
    file.current = file.size;
    if (file.part) {
      try {
        const finished = finishPart(this.fs, file, verification);
        file.path = finished.path;
        file.part = null;
      } catch (error) {
        file.state = Transfer.FAILED;
        offer.fileFailure ??= { code: 'naming-failed', message: error.message };
        return;
      }
      if (offer.files.length === 1 && !offer.folder) {
        offer.savedTo = file.path;
      }
    }
    if (verification === Verification.MISMATCH) {
      file.state = Transfer.FAILED;
      offer.fileFailure ??= { code: 'mismatch', kept: path.basename(file.path) };
      return;
    }
    file.state = Transfer.DONE;
  }

  // Ends an offer whose files have all ended: done when every one arrived,
  // failed when one did not.
  finishIfDone(offer) {
    if (!allSettled(offer)) {
      return false;
    }
    const whole = offer.files.every((file) => file.state === Transfer.DONE);
    const failure = offer.fileFailure ?? { code: 'failed' };
    if (!move(offer, whole ? Phase.COMPLETE : (failure.code === 'mismatch' ? Phase.MISMATCH : Phase.FAILED), whole ? null : failure)) {
      return false;
    }
    offer.finishedAt = this.core.now();
    offer.current = whole ? offer.size : sumCurrent(offer);
    this.emit(offer, whole ? 'done' : 'failed');
    if (offer.direction === Direction.IN) {
      this.save();
    }
    return true;
  }

  // Where a run of a transfer starts: its speed and average count from here.
  // Its bytes are summed whole here, so that they stay exact through the run
  // (see changeFile).
  startRun(offer, now) {
    offer.runStartedAt = now;
    offer.current = sumCurrent(offer);
    offer.runStartBytes = offer.current;
  }

  decline(id) {
    const offer = this.get(id);
    if (!this.actions(offer).decline) {
      throw new Error(`file ${id} is not an offer waiting for an answer (it is ${offer.state})`);
    }
    // The sender learns it where its engine can be told.
    if (typeof this.core.parvel.DeclineFileInfo === 'function') {
      for (const file of offer.files) {
        this.core.parvel.DeclineFileInfo(this.core.addressOf(offer.ip), file.guid);
      }
    }
    move(offer, Phase.DECLINED);
    this.emit(offer, 'declined');
  }

  cancel(id) {
    const offer = this.get(id);
    if (!this.actions(offer).cancel) {
      throw new Error(`file ${id} is not running (it is ${offer.state})`);
    }
    const queued = offer.state === Transfer.QUEUED;
    for (const file of offer.files) {
      if (file.state !== Transfer.DONE) {
        if ((offer.direction === Direction.OUT && file.state !== Transfer.QUEUED) || file.state === Transfer.RECEIVING) {
          this.core.parvel.CancelFileTransfer(file.guid);
        }
        file.state = Transfer.CANCELLED;
      }
    }
    // Cancelled on the sending end, the offer is withdrawn.
    move(offer, offer.direction === Direction.IN ? Phase.CANCELLED_HERE : Phase.WITHDRAWN);
    this.discardParts(offer);
    if (queued) {
      // Out of the queue: it will not go out when the peer is back.
      const entry = this.core.history.find(offer.ip, offer.files[0].guid);
      if (entry) {
        const previous = entry.status;
        this.core.history.update(offer.ip, entry, { status: Delivery.CANCELLED });
        this.core.emit({ type: 'entry', ip: offer.ip, entry, added: false, previous });
      }
    }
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
    for (const file of offer.files.filter((each) => each.state !== Transfer.DONE)) {
      this.checkWritable(file);
    }
    let have = 0;
    for (const file of offer.files) {
      if (file.state === Transfer.DONE) {
        continue;
      }
      try {
        file.current = this.fs.statSync(file.part ?? file.path).size;
      } catch {
        // Gone: it starts over.
        file.current = 0;
      }
      have += file.current;
      // A stalled file is asked for again from where its partial file ends.
      file.state = Transfer.OFFERED;
    }
    move(offer, Phase.ACCEPTED);
    offer.fileFailure = null;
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
    if (progress.mType === 'CHECKSUM') {
      this.preparing(found.offer, found.file, progress);
      return;
    }
    const { offer, file } = found;
    // The name the engine knows, for a peer not heard of yet in this run.
    offer.peerName = peer?.mName ?? offer.peerName;
    // A download asked for is running already: its run began with the request.
    const wasRunning = [Phase.ACCEPTED, Phase.MOVING].includes(offer.phase);
    if (file.state === Transfer.DONE || (offer.phase !== Phase.MOVING && !move(offer, Phase.MOVING))) {
      // Ended here (an upload only moves again when the peer asks for it).
      return;
    }
    const now = this.core.now();
    const running = direction === Direction.IN ? Transfer.RECEIVING : Transfer.SENDING;
    const newRun = !wasRunning || offer.stalled;
    changeFile(offer, file, () => {
      file.current = progress.mCurrent;
      file.state = running;
    });
    if (newRun) {
      // A new run (the first, or one after a pause or a resume): its speed
      // counts only the bytes it moves.
      offer.startedAt ??= now;
      offer.meter.reset();
      this.startRun(offer, now);
    }
    offer.lastProgress = now;
    offer.stalled = false;
    offer.meter.add(now, offer.current);
    const done = progress.mPercentage >= 100 || (progress.mTotal > 0 && progress.mCurrent >= progress.mTotal);
    if (!done) {
      this.emit(offer, 'progress', { file });
      return;
    }
    if (this.endsTold) {
      // Whole; complete once the checksum was compared (here, or by the receiver).
      changeFile(offer, file, () => {
        file.current = file.size;
      });
      file.arrived = true;
      this.emit(offer, 'progress', { file });
      return;
    }
    changeFile(offer, file, () => {
      if (direction === Direction.IN) {
        this.completeFile(offer, file, Verification.UNVERIFIED);
      } else {
        file.state = Transfer.DONE;
        file.current = file.size;
      }
    });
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
      if (offer.ip === ip && isRunning(offer.state) && move(offer, Phase.INTERRUPTED)) {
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

  // --- preparing an offer ---------------------------------------------------

  // The engine hashes a file before it announces it: the offer is
  // "preparing" meanwhile (shown with how far the hashing has come).
  preparing(offer, file, progress) {
    if (![Phase.OFFERED, Phase.PREPARING].includes(offer.phase) || file.state !== Transfer.OFFERED || file.announcedAt) {
      return;
    }
    changeHashed(offer, file, () => {
      file.hashed = Number(progress.mCurrent) || 0;
    });
    if (offer.phase !== Phase.PREPARING) {
      move(offer, Phase.PREPARING);
      this.emit(offer, 'preparing');
    } else {
      this.emit(offer, 'progress', { file });
    }
  }

  // The announcement went out, with its checksum: the record kept (and
  // served again after a restart) is that one.
  announced(fileInfo) {
    const found = this.offers.find(Direction.OUT, fileInfo?.mGuid);
    if (!found) {
      return;
    }
    const { offer, file } = found;
    file.fileInfo = { ...fileInfo };
    changeHashed(offer, file, () => {
      file.announcedAt = this.core.now();
    });
    if (offer.phase === Phase.PREPARING && allAnnounced(offer) && move(offer, Phase.OFFERED)) {
      this.emit(offer, 'offered');
    } else {
      this.saveOffers();
    }
  }

  // --- how transfers end ---------------------------------------------------

  // The engine's word on how the transfer of one announcement ended, on
  // this end: complete (and, receiving, what the checksum said), declined,
  // cancelled here or by the peer, withdrawn by the sender, or failed.
  ended(record, end) {
    const direction = { SEND: Direction.OUT, RECEIVE: Direction.IN }[end?.mType] ?? null;
    const found = direction ? this.offers.find(direction, end.mGuid)
      : this.offers.find(Direction.IN, end?.mGuid) ?? this.offers.find(Direction.OUT, end?.mGuid);
    if (!found) {
      return;
    }
    const { offer, file } = found;
    offer.peerName = record?.mName || offer.peerName;
    const handle = END_REASONS[end.mReason] ?? END_REASONS.FAILED;
    handle(this, offer, file, end);
  }

  // A file of an offer that ended other than complete; the offer ends with
  // its first such file, in the phase and with the reason given (a file's
  // own state is the coarse one).
  endFile(offer, file, state, phase, reason, what) {
    if (file.state !== Transfer.DONE) {
      file.state = state;
    }
    if (!move(offer, phase, reason)) {
      return;
    }
    offer.stalled = false;
    offer.finishedAt = this.core.now();
    if ([Phase.CANCELLED_HERE, Phase.WITHDRAWN].includes(phase)) {
      this.discardParts(offer);
    }
    if (offer.direction === Direction.IN) {
      this.save();
    }
    this.emit(offer, what);
  }

  // A download that is over without its file: its partial files go. Only a
  // regular file that parvel made is removed, never what a link leads to.
  discardParts(offer) {
    if (offer.direction !== Direction.IN) {
      return;
    }
    for (const file of offer.files.filter((each) => each.part && each.state !== Transfer.DONE)) {
      this.discardPart(file.part);
      file.part = null;
    }
  }

  discardPart(part) {
    if (!part || !this.fs.lstatSync(part, { throwIfNoEntry: false })?.isFile()) {
      return;
    }
    try {
      this.fs.unlinkSync(part);
    } catch (error) {
      this.core.fail(`could not remove '${nameInDownloads(this.core.options.downloads, part)}': ${error.message}`);
    }
  }

  complete(offer, file, end) {
    if (file.state === Transfer.DONE) {
      return;
    }
    const told = String(end.mVerification ?? 'UNVERIFIED').toLowerCase();
    const verification = Object.values(Verification).includes(told) ? told : Verification.UNVERIFIED;
    if (offer.direction === Direction.IN) {
      if (!file.part && !file.arrived && file.state !== Transfer.RECEIVING) {
        return;
      }
      changeFile(offer, file, () => this.completeFile(offer, file, verification));
      if (offer.files.length > 1 && file.state === Transfer.DONE) {
        this.emit(offer, 'file-done', { file });
      }
      if (!this.finishIfDone(offer)) {
        this.save();
        this.pump(offer);
        this.emit(offer, 'progress', { file });
      }
      return;
    }
    // What the receiver told of its copy; one that cannot tell leaves it unsaid.
    if (verification !== Verification.UNVERIFIED) {
      file.verification = verification;
    }
    changeFile(offer, file, () => {
      file.state = Transfer.DONE;
      file.current = file.size;
    });
    this.finishIfDone(offer);
  }

  // An engine error ({ mMessage, mCode }) that names an announcement of a
  // transfer: after the transfer ended it says nothing new; a sender that no
  // longer knows the download's announcement has withdrawn it. Answers
  // whether it was taken.
  engineError(error) {
    const guid = GUID_IN_TEXT.exec(error.mMessage)?.[1]?.toLowerCase();
    const found = guid ? this.offers.find(Direction.IN, guid) ?? this.offers.find(Direction.OUT, guid) : null;
    if (!found) {
      return false;
    }
    const { offer, file } = found;
    if (offer.state === Transfer.CANCELLED || offer.state === Transfer.DONE || isFinal(offer) || offer.phase === Phase.FAILED ||
      [Transfer.CANCELLED, Transfer.DONE].includes(file.state)) {
      return true;
    }
    if (offer.direction === Direction.IN && error.mCode === 'TRANSFER_UNKNOWN') {
      this.endFile(offer, file, Transfer.CANCELLED, Phase.WITHDRAWN, { code: 'no-longer-offered', peer: this.peerNameOf(offer) }, 'failed');
      return true;
    }
    // Told again by OnTransferEnd, in the words of this end.
    return ['CANCELLED_BY_RECEIVER', 'WITHDRAWN_BY_SENDER'].includes(error.mCode);
  }
}

// The GUID that the engine's transfer errors name (an identifier, not words).
const GUID_IN_TEXT = /GUID '([0-9a-fA-F-]{36})'/;

// The phase a download of an earlier run comes back in, with its reason, or
// null when it is over (cancelled, withdrawn: earlier versions stored those
// as "cancelled"). One that was on its way was cut short by that run's end.
function restoredPhase(saved) {
  const phase = saved.phase ?? { [Transfer.FAILED]: Phase.FAILED, [Transfer.CANCELLED]: Phase.CANCELLED_HERE }[saved.state] ?? Phase.INTERRUPTED;
  if ([Phase.INTERRUPTED, Phase.FAILED].includes(phase)) {
    return { phase, why: saved.why ?? null };
  }
  if ([Phase.ACCEPTED, Phase.MOVING, Phase.OFFERED].includes(phase)) {
    return { phase: Phase.INTERRUPTED, why: null };
  }
  return null;
}

// The folder every one of these relative paths lies in, or null.
function commonFolder(relatives) {
  const first = relatives[0]?.[0];
  return relatives.every((parts) => Array.isArray(parts) && parts.length > 1 && parts[0] === first) ? first : null;
}

function isUndelivered(offer) {
  return offer.direction === Direction.OUT && offer.phase === Phase.FAILED && offer.why?.code === 'undelivered';
}

// What each reason of an ended transfer does to the offer.
const END_REASONS = {
  COMPLETE: (transfers, offer, file, end) => transfers.complete(offer, file, end),
  DECLINED: (transfers, offer, file) => transfers.endFile(offer, file, Transfer.DECLINED, Phase.DECLINED,
    offer.direction === Direction.OUT ? { code: 'declined', peer: transfers.peerNameOf(offer) } : null, 'declined'),
  CANCELLED: (transfers, offer, file) => transfers.endFile(offer, file, Transfer.CANCELLED,
    offer.direction === Direction.IN ? Phase.CANCELLED_HERE : Phase.WITHDRAWN, null, 'cancelled'),
  CANCELLED_BY_PEER: (transfers, offer, file) => transfers.endFile(offer, file, Transfer.CANCELLED, Phase.CANCELLED_BY_PEER,
    { code: 'cancelled-by-peer', peer: transfers.peerNameOf(offer) }, 'cancelled'),
  REVOKED: (transfers, offer, file) => transfers.endFile(offer, file, Transfer.CANCELLED, Phase.WITHDRAWN,
    { code: 'withdrawn', peer: transfers.peerNameOf(offer) }, 'cancelled'),
  FAILED: (transfers, offer, file, end) => {
    if (offer.direction === Direction.IN && end.mVerification === 'MISMATCH') {
      // Arrived whole, but not as it was offered.
      transfers.complete(offer, file, end);
      return;
    }
    if (offer.direction === Direction.OUT && end.mVerification === 'MISMATCH') {
      file.verification = Verification.MISMATCH;
      transfers.endFile(offer, file, Transfer.FAILED, Phase.MISMATCH, { code: 'peer-mismatch', peer: transfers.peerNameOf(offer) },
        'failed');
      return;
    }
    // An engine that named no reason for the receiver's cancel said it with its error.
    if (offer.direction === Direction.OUT && end.mCode === 'CANCELLED_BY_RECEIVER') {
      END_REASONS.CANCELLED_BY_PEER(transfers, offer, file, end);
      return;
    }
    transfers.endFile(offer, file, Transfer.FAILED, Phase.FAILED,
      { code: 'failed', message: end.mMessage || null, error: end.mCode || null }, 'failed');
  },
};

module.exports = { Transfers, STALLED_MS, GROUP_QUIET_MS, PARALLEL_FILES, END_REASONS };
