'use strict';
// The files of a share: exactly those named (a folder stands for every
// regular file below it; symbolic links inside are not followed), numbered
// once when the share starts. A request names a file by its number only:
// nothing of a request's path reaches the disk. Each file is opened as it was
// listed: the same device, inode and modification time, a regular file, the
// last component not a symbolic link, so that a file swapped for a link or
// another file after the share started is refused rather than followed.

const fs = require('node:fs');
const path = require('node:path');
const { resolveSendPaths } = require('../core/paths.js');

// Every character that the path parser would read as a quote, a space, an
// escape or a wildcard, escaped: each path stays one literal path.
function literalWord(file) {
  return file.replace(/[\s'"\\*?[\]]/g, '\\$&');
}

class FileSet {
  // files: [{ id, path, relative, size, mtimeMs, dev, ino, folder }] (folder:
  // the number of the shared folder it came with, or null); folders: [names].
  constructor(files, folders) {
    this.files = files;
    this.folders = folders;
  }

  // Answers { set } or { error } for a list of paths named by the person.
  static resolve(paths, { fileSystem = fs, home = '', cwd = process.cwd() } = {}) {
    const absolute = paths.map((file) => path.resolve(cwd, file));
    const found = resolveSendPaths(absolute.map(literalWord).join(' '), { fs: fileSystem, home, cwd });
    if (found.error) {
      return { error: found.error };
    }
    const files = [];
    for (const [id, file] of found.files.entries()) {
      const stat = fileSystem.statSync(file.path);
      const top = file.relative.split(path.sep)[0];
      const folder = file.relative.includes(path.sep) ? found.folders.indexOf(top) : -1;
      files.push({
        id, path: file.path, relative: file.relative, size: stat.size, mtimeMs: stat.mtimeMs, dev: stat.dev, ino: stat.ino,
        folder: folder === -1 ? null : folder,
      });
    }
    return { set: new FileSet(files, found.folders) };
  }

  get totalSize() {
    return this.files.reduce((sum, file) => sum + file.size, 0);
  }

  // The file with this number, for a text taken from a request; null when none.
  file(text) {
    if (!/^(0|[1-9]\d{0,8})$/.test(String(text))) {
      return null;
    }
    return this.files[Number(text)] ?? null;
  }

  // The files that a zip of folder number `index` holds, or of everything for 'all'.
  zipMembers(text) {
    if (text === 'all') {
      return this.files;
    }
    if (!/^(0|[1-9]\d{0,8})$/.test(String(text)) || Number(text) >= this.folders.length) {
      return null;
    }
    return this.files.filter((file) => file.folder === Number(text));
  }

  zipName(text) {
    return text === 'all' ? 'parvel-share.zip' : `${this.folders[Number(text)]}.zip`;
  }

  // Opens a listed file for reading; answers { fd, size } or throws an error
  // that says why the file is no longer served.
  static async open(file) {
    const handle = await fs.promises.open(file.path, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    try {
      const stat = await handle.stat();
      if (!stat.isFile() || stat.dev !== file.dev || stat.ino !== file.ino || stat.mtimeMs !== file.mtimeMs) {
        throw new Error(`'${file.relative}' changed since it was shared: not served`);
      }
      return { handle, size: stat.size };
    } catch (error) {
      await handle.close();
      throw error;
    }
  }
}

module.exports = { FileSet };
