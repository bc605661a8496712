'use strict';
// Offers: one file, or several files sent together, from or to one peer.
// An offer is numbered and answered as a whole; each of its files has its
// own announcement (GUID), state and progress.

const { Direction, Transfer, isRunning } = require('./states.js');
const { Phase, enter, phaseOfState, reasonText } = require('./offerstate.js');
const { RateMeter } = require('../format.js');

class Offers {
  constructor() {
    this.list = [];
    this.byGuid = new Map();
    // The files of each offer, for a quick look whether one is there: a
    // folder of thousands of files is attached one file at a time.
    this.members = new WeakMap();
  }

  all() {
    return this.list;
  }

  get(id) {
    return this.list[id - 1] ?? null;
  }

  // fields: direction, ip, phase (or the state of an earlier version's
  // record), why (the reason of that phase), name (shown for the whole),
  // folder (the folder name the files were sent from, or null), files:
  // [{ guid, name, relative, size, fileInfo, path, state }]
  add({ phase, why = null, state, ...fields }) {
    const offer = {
      id: this.list.length + 1, current: 0, size: 0, lastProgress: null, stalled: false, meter: new RateMeter(),
      startedAt: null, finishedAt: null, ...fields,
      // The words for why the offer is where it is, from its reason code.
      get reason() {
        return reasonText(this.why);
      },
      // Ended by this machine: a download cancelled, or an offer withdrawn, here.
      get cancelledHere() {
        return this.phase === Phase.CANCELLED_HERE || (this.direction === Direction.OUT && this.phase === Phase.WITHDRAWN);
      },
      // A download whose sender withdrew it (or no longer knows it).
      get revoked() {
        return this.direction === Direction.IN && this.phase === Phase.WITHDRAWN;
      },
    };
    enter(offer, phase ?? phaseOfState(state ?? Transfer.OFFERED, offer.direction), why);
    for (const file of offer.files) {
      this.attach(offer, file);
    }
    this.list.push(offer);
    return offer;
  }

  attach(offer, file) {
    file.current ??= 0;
    file.state ??= offer.state;
    let members = this.members.get(offer);
    if (!members) {
      members = new Set(offer.files);
      this.members.set(offer, members);
      offer.size = offer.files.reduce((sum, each) => sum + each.size, 0);
    }
    if (!members.has(file)) {
      members.add(file);
      offer.files.push(file);
      offer.size += file.size;
    }
    this.byGuid.set(`${offer.direction}:${file.guid}`, { offer, file });
  }

  // The offer and file of an announcement, seen from one direction.
  find(direction, guid) {
    return this.byGuid.get(`${direction}:${guid}`) ?? null;
  }

  running() {
    return this.list.filter((offer) => isRunning(offer.state));
  }
}

// The bytes of one file that have arrived or gone out.
function fileBytes(file) {
  return file.state === Transfer.DONE ? file.size : file.current;
}

// The sum of valueOf over the offer's files.
function sumFiles(offer, valueOf) {
  return offer.files.reduce((sum, file) => sum + valueOf(file), 0);
}

// The bytes of an offer that have arrived or gone out.
function sumCurrent(offer) {
  return sumFiles(offer, fileBytes);
}

// Runs change(), which changes only file, and moves offer[field], the sum of
// valueOf over the offer's files, by what that changed of the file's value: an
// offer of thousands of files is not summed whole at each of their events. A
// sum not known yet is taken whole.
function changeSum(offer, field, valueOf, file, change) {
  const before = valueOf(file);
  const result = change();
  offer[field] = Number.isFinite(offer[field]) ? offer[field] + valueOf(file) - before : sumFiles(offer, valueOf);
  return result;
}

// changeSum for the bytes moved. offer.current is the whole sum where a run
// starts, so it stays one.
function changeFile(offer, file, change) {
  return changeSum(offer, 'current', fileBytes, file, change);
}

// Whether every file of the offer passes test. The files before
// offer[cursor] passed when last looked at, and files mostly change in their
// order, so only the rest is looked at: a folder of thousands of files is not
// walked whole at each file's event. A yes is checked whole (a file may have
// changed back since).
function everyFileFrom(offer, cursor, test) {
  const { files } = offer;
  offer[cursor] ??= 0;
  while (offer[cursor] < files.length && test(files[offer[cursor]])) {
    ++offer[cursor];
  }
  if (offer[cursor] < files.length) {
    return false;
  }
  if (files.every(test)) {
    return true;
  }
  offer[cursor] = 0;
  return false;
}

// Whether every file of the offer has ended (arrived, or failed).
function allSettled(offer) {
  return everyFileFrom(offer, 'firstUnsettled', (file) => file.state === Transfer.DONE || file.state === Transfer.FAILED);
}

// Whether every file of an offer being prepared that is still offered has
// been announced.
function allAnnounced(offer) {
  return everyFileFrom(offer, 'firstUnannounced', (file) => Boolean(file.announcedAt) || file.state !== Transfer.OFFERED);
}

// The bytes of an offer hashed so far: an announced file whole, another as
// far as its hashing came.
function fileHashed(file) {
  return file.announcedAt ? file.size : file.hashed ?? 0;
}

// changeSum for the bytes hashed, when change() hashes or announces file.
function changeHashed(offer, file, change) {
  return changeSum(offer, 'hashed', fileHashed, file, change);
}

// How long the last run of a finished transfer took and its average speed,
// from the bytes it moved (not those an earlier run had brought).
function runFigures(offer) {
  const startedAt = offer.runStartedAt ?? offer.startedAt;
  const seconds = offer.finishedAt !== null && startedAt !== null && startedAt !== undefined ? (offer.finishedAt - startedAt) / 1000 : NaN;
  const moved = offer.size - (offer.runStartBytes ?? 0);
  return { seconds, average: seconds > 0 && moved > 0 ? moved / seconds : NaN };
}

// An incoming offer that can still be answered (a declined one cannot).
function isWaiting(offer) {
  return offer.direction === Direction.IN && offer.phase === Phase.OFFERED;
}

module.exports = { Offers, sumCurrent, changeFile, allSettled, allAnnounced, changeHashed, isWaiting, runFigures };
