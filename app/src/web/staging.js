'use strict';
// Files that the page streams to this machine before they are offered: each
// drop or pick is a batch, one folder of its own under the staging folder,
// removed once the offer made from it has ended (and all of them when the
// program ends or starts again).

const crypto = require('node:crypto');
const path = require('node:path');
const { pipeline } = require('node:stream/promises');
const { safeBaseName } = require('../core/downloads.js');

const BATCH = /^[0-9a-f]{32}$/;
const MAX_FILES_PER_BATCH = 10000;

class Staging {
  constructor({ folder, fs }) {
    this.folder = folder;
    this.fs = fs;
    this.batches = new Map();
  }

  // Leftovers of a run that did not end cleanly go first.
  start() {
    this.clear();
    this.fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 });
  }

  clear() {
    this.fs.rmSync(this.folder, { recursive: true, force: true });
    this.batches.clear();
  }

  create() {
    const id = crypto.randomBytes(16).toString('hex');
    const folder = path.join(this.folder, id);
    this.fs.mkdirSync(folder, { mode: 0o700 });
    this.batches.set(id, { folder, files: [], names: new Set(), sent: false });
    return id;
  }

  batch(id) {
    const batch = BATCH.test(String(id)) ? this.batches.get(id) : null;
    if (!batch) {
      throw new Error('no such upload (it may have been sent or removed already)');
    }
    return batch;
  }

  // Stores one file of a batch under a safe form of the name it had on the
  // person's machine (made unique within the batch); answers its path. A
  // file cut short is removed, and the error passed on.
  async receive(id, name, stream) {
    const batch = this.batch(id);
    if (batch.sent) {
      throw new Error('this upload was offered already');
    }
    if (batch.files.length >= MAX_FILES_PER_BATCH) {
      throw new Error(`more than ${MAX_FILES_PER_BATCH} files: send fewer at once`);
    }
    const base = safeBaseName(name);
    const extension = path.extname(base);
    const stem = extension ? base.slice(0, -extension.length) : base;
    let chosen = base;
    for (let index = 1; batch.names.has(chosen); ++index) {
      chosen = `${stem} (${index})${extension}`;
    }
    batch.names.add(chosen);
    const file = path.join(batch.folder, chosen);
    try {
      await pipeline(stream, this.fs.createWriteStream(file, { flags: 'wx', mode: 0o600 }));
    } catch (error) {
      batch.names.delete(chosen);
      this.fs.rmSync(file, { force: true });
      throw error;
    }
    batch.files.push({ path: file, base: batch.folder, relative: chosen });
    return file;
  }

  // The files of a batch as the core offers them; the batch is then closed.
  take(id) {
    const batch = this.batch(id);
    if (batch.files.length === 0) {
      throw new Error('nothing was uploaded');
    }
    batch.sent = true;
    return { files: [...batch.files], folders: [] };
  }

  remove(id) {
    const batch = this.batches.get(id);
    if (batch) {
      this.batches.delete(id);
      this.fs.rmSync(batch.folder, { recursive: true, force: true });
    }
  }
}

module.exports = { Staging };
