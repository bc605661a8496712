'use strict';
// A download is written as "NAME.part" beside its final name, so that a file
// cut short never looks finished; it takes its final name only once it is
// whole and its checksum agreed (or there was none to compare). A file that
// arrived whole but disagrees keeps a name that says so.

const path = require('node:path');
const { Verification } = require('./states.js');
const { present } = require('./downloads.js');

const PART = '.part';
const MISMATCH = '.checksum-mismatch';

function partPath(finalPath) {
  return `${finalPath}${PART}`;
}

// A name is taken when the file, or a download into it, exists (a link
// that leads nowhere is there too).
function isTaken(fs, candidate) {
  return present(fs, candidate) || present(fs, partPath(candidate));
}

// The first of "NAME", "NAME (1)", ... (the number before the extension)
// that is free; `own` is a partial file that does not count against its name.
function freeName(fs, wanted, own = null) {
  const extension = path.extname(wanted);
  const stem = extension ? wanted.slice(0, -extension.length) : wanted;
  for (let index = 0; index < 100000; ++index) {
    const candidate = index === 0 ? wanted : `${stem} (${index})${extension}`;
    if (!present(fs, candidate) && (partPath(candidate) === own || !present(fs, partPath(candidate)))) {
      return candidate;
    }
  }
  throw new Error(`no free name for '${wanted}'`);
}

// Moves a whole download from its partial file to where it belongs: the
// final name (or the next free one, when something took it meanwhile) or,
// for a mismatch, "NAME.checksum-mismatch". Answers { path, complete }.
function finishPart(fs, file, verification) {
  const mismatch = verification === Verification.MISMATCH;
  const target = freeName(fs, mismatch ? `${file.path}${MISMATCH}` : file.path, file.part);
  fs.renameSync(file.part, target);
  return { path: target, complete: !mismatch };
}

module.exports = { PART, MISMATCH, partPath, isTaken, freeName, finishPart };
