'use strict';
// Where a received file goes: always inside the downloads folder, under the
// base name of the sender's path only, and never over an existing file.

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

module.exports = { safeBaseName, chooseDownloadPath, announcedRelative, announcedPath };
