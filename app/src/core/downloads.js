'use strict';
// Where a received file goes: always inside the downloads folder, under the
// base name of the sender's path only, and never over an existing file (nor
// through a symbolic link that someone put in the folder).

const path = require('node:path');

const MAX_NAME_BYTES = 200;

// The last component of a path from any system (either slash), with controls
// and NUL removed; names that would mean something else ("", ".", "..") or
// hide the file become "download".
function safeBaseName(senderPath) {
  const parts = String(senderPath ?? '').split(/[\\/]/);
  let name = parts[parts.length - 1]
    .replace(/[\u0000-\u001f\u007f\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '')
    .trim()
    .replace(/^\.+/, '');
  while (Buffer.byteLength(name) > MAX_NAME_BYTES) {
    name = name.slice(0, -1);
  }
  return name === '' ? 'download' : name;
}

// "name.ext", then "name (1).ext", "name (2).ext", ... the first that
// `taken` says is free (and that no running download has reserved).
function chooseDownloadPath(folder, senderPath, taken) {
  const base = safeBaseName(senderPath);
  const extension = path.extname(base);
  const stem = extension ? base.slice(0, -extension.length) : base;
  for (let index = 0; index < 100000; ++index) {
    const candidate = path.join(folder, index === 0 ? base : `${stem} (${index})${extension}`);
    if (!taken(candidate)) {
      return candidate;
    }
  }
  throw new Error(`no free name for '${base}' in ${folder}`);
}


// Files sent together are announced as "BASE/./RELATIVE": the sender serves
// that path as it is, and the part after the "/./" marker is what the
// receiver recreates ("photos/2024/a.jpg" for a folder, "a.jpg" for a file
// sent with others). Answers the relative components, each made safe like a
// download name, or null for a path without the marker.
function announcedRelative(senderPath) {
  const text = String(senderPath ?? '');
  const marker = text.indexOf('/./');
  if (marker === -1) {
    return null;
  }
  const parts = text.slice(marker + 3).split(/[\\/]/).filter((part) => part !== '' && part !== '.');
  return parts.length === 0 ? null : parts.map((part) => safeBaseName(part));
}

// The announced path for a file sent as part of a group.
function announcedPath(base, relative) {
  return `${base.replace(/\/+$/, '')}/./${relative}`;
}

// A file as it is named to the person: relative to the downloads folder when
// it lies in it.
function nameInDownloads(folder, file) {
  const relative = path.relative(folder, file);
  return relative !== '' && !relative.startsWith('..') && !path.isAbsolute(relative) ? relative : file;
}

// Whether anything at all, a dangling symbolic link included, has the name.
function present(fs, file) {
  return fs.lstatSync(file, { throwIfNoEntry: false }) !== undefined;
}

// parvel writes and serves in the downloads folder only what it put there: a
// symbolic link in place of a download, or of a folder on its way, could lead
// anywhere on the disk, and is refused with an error that names it. Below the
// folder every component is looked at; a file kept from a run with another
// downloads folder, only itself.
function refuseLinks(fs, folder, file) {
  const inside = nameInDownloads(folder, file) !== file;
  let current = inside ? folder : path.dirname(file);
  for (const part of (inside ? path.relative(folder, file) : path.basename(file)).split(path.sep)) {
    current = path.join(current, part);
    const stat = fs.lstatSync(current, { throwIfNoEntry: false });
    if (!stat) {
      return;
    }
    if (stat.isSymbolicLink()) {
      throw linkError(folder, current);
    }
  }
}

function linkError(folder, file) {
  const error = new Error(`'${nameInDownloads(folder, file)}' in the downloads folder is a symbolic link, not a file parvel wrote: ` +
    'refused (remove it to go on)');
  error.code = 'ELOOP';
  return error;
}

module.exports = {
  safeBaseName, chooseDownloadPath, announcedRelative, announcedPath, nameInDownloads, present, refuseLinks, linkError,
};
