'use strict';
// Writes what a browser uploads into the downloads folder, by the rules of a
// received file: a safe base name of the name the browser gave (never a path),
// written as "NAME.part" that nothing else holds, renamed to the first free
// name once every announced byte is in. An upload that is too large, would
// not fit on the disk, or ends early leaves nothing behind.

const fs = require('node:fs');
const path = require('node:path');
const { Transform } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { safeBaseName, refuseLinks } = require('../core/downloads.js');
const { partPath, freeName } = require('../core/partfiles.js');
const { formatSize } = require('../format.js');

// Kept free on the disk whatever the uploads, so that the rest of the machine goes on.
const SPARE_BYTES = 64 * 1024 * 1024;

class UploadError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Counts the bytes on their way, and refuses more than were announced.
function counter(expected, onBytes) {
  let seen = 0;
  return new Transform({
    transform(chunk, _encoding, done) {
      seen += chunk.length;
      if (seen > expected) {
        done(new UploadError(400, 'the upload sent more than it announced'));
        return;
      }
      onBytes(seen);
      done(null, chunk);
    },
  });
}

class InboxWriter {
  constructor({ folder, maxSize, fileSystem = fs, freeBytes = (where) => defaultFreeBytes(fileSystem, where) }) {
    Object.assign(this, { folder, maxSize, fs: fileSystem, freeBytes });
    // Bytes that uploads on their way will still take.
    this.reserved = 0;
  }

  // Throws an UploadError when an upload of this size cannot be taken.
  check(name, size) {
    if (!Number.isSafeInteger(size) || size < 0) {
      throw new UploadError(411, 'the upload must say its size');
    }
    if (size > this.maxSize) {
      throw new UploadError(413, `'${safeBaseName(name)}' (${formatSize(size)}) is larger than this inbox takes (${formatSize(this.maxSize)})`);
    }
    const free = this.freeBytes(this.folder) - this.reserved - SPARE_BYTES;
    if (size > free) {
      throw new UploadError(507, `'${safeBaseName(name)}' (${formatSize(size)}) does not fit: ${formatSize(Math.max(free, 0))} free`);
    }
  }

  // Takes one upload from `stream`; answers the path it was saved as.
  async receive(name, size, stream, onBytes = () => {}) {
    this.check(name, size);
    this.fs.mkdirSync(this.folder, { recursive: true });
    const wanted = path.join(this.folder, safeBaseName(name));
    this.reserved += size;
    let part = null;
    try {
      const output = this.openPart(wanted);
      part = output.part;
      await pipeline(stream, counter(size, onBytes), output.stream);
      if (output.stream.bytesWritten !== size) {
        throw new UploadError(400, 'the upload ended before all of its bytes came');
      }
      const target = freeName(this.fs, wanted, part);
      this.fs.renameSync(part, target);
      part = null;
      return target;
    } finally {
      this.reserved -= size;
      if (part) {
        this.fs.rmSync(part, { force: true });
      }
    }
  }

  // A partial file of a free name, created here and now (never an existing
  // one, nor through a link: another upload of the same name takes the next).
  openPart(wanted) {
    for (let attempt = 0; attempt < 100; ++attempt) {
      const part = partPath(freeName(this.fs, wanted));
      refuseLinks(this.fs, this.folder, part);
      try {
        const fd = this.fs.openSync(part, 'wx', 0o600);
        return { part, stream: this.fs.createWriteStream(part, { fd }) };
      } catch (error) {
        if (error.code !== 'EEXIST') {
          throw error;
        }
      }
    }
    throw new UploadError(500, `no free name for '${path.basename(wanted)}'`);
  }
}

function defaultFreeBytes(fileSystem, folder) {
  let where = folder;
  // The folder may not exist yet: its nearest existing parent has the same disk.
  while (!fileSystem.existsSync(where) && path.dirname(where) !== where) {
    where = path.dirname(where);
  }
  const stat = fileSystem.statfsSync(where);
  return stat.bavail * stat.bsize;
}

module.exports = { InboxWriter, UploadError, SPARE_BYTES };
