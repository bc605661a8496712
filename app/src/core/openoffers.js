'use strict';
// This machine's open offers as the history keeps them, so that after a
// restart the engine can serve them again (each file with the size and
// modification time it had when offered: a file changed since is refused).
// An offer is open until it is done, declined, cancelled or refused.

const { Direction, Transfer } = require('./states.js');

const CLOSED = new Set([Transfer.DONE, Transfer.DECLINED, Transfer.CANCELLED, Transfer.FAILED]);

function isOpen(offer) {
  return offer.direction === Direction.OUT && !CLOSED.has(offer.state) && offer.files.every((file) => file.fileInfo);
}

function toRecords(offers) {
  return offers.filter(isOpen).map((offer) => ({
    ip: offer.ip, name: offer.name, folder: offer.folder, state: offer.state, timestamp: offer.timestamp ?? null,
    files: offer.files.map((file) => ({
      guid: file.guid, name: file.name, size: file.size, path: file.path, announced: file.announced, fileInfo: file.fileInfo,
      modified: file.modified ?? null, state: file.state,
    })),
  }));
}

function isRecord(record) {
  return record !== null && typeof record === 'object' && typeof record.ip === 'string' && Array.isArray(record.files) &&
    record.files.length > 0 && record.files.every((file) => file && typeof file.guid === 'string' && file.fileInfo &&
      typeof file.fileInfo === 'object' && typeof file.path === 'string');
}

// The fields of the offers to add again. One that was on its way waits for
// the receiver to ask again; one that was queued stays queued.
function fromRecords(records) {
  return records.filter(isRecord).map((record) => {
    const state = record.state === Transfer.QUEUED ? Transfer.QUEUED : Transfer.OFFERED;
    return {
      direction: Direction.OUT, ip: record.ip, state, name: String(record.name ?? record.files[0].name), folder: record.folder ?? null,
      collecting: false, restored: true, timestamp: record.timestamp ?? null,
      files: record.files.map((file) => ({
        guid: file.guid, name: String(file.name ?? ''), size: Number(file.size) || 0, path: file.path, announced: file.announced ?? file.path,
        fileInfo: file.fileInfo, modified: file.modified ?? null,
        state: file.state === Transfer.DONE ? Transfer.DONE : (file.state === Transfer.QUEUED ? Transfer.QUEUED : state),
      })),
    };
  });
}

module.exports = { isOpen, toRecords, fromRecords };
