'use strict';
// Several shared files as one zip, streamed as it is read (yazl writes the
// archive as its entries' bytes come, stored without compression: photos and
// videos do not shrink, and stored entries let the length be known before the
// first byte, so that the browser shows a true progress bar).

const path = require('node:path');
const yazl = require('yazl');
const { FileSet } = require('./fileset.js');

// Answers { stream, size } for the files; each is opened as it was shared
// only when its turn comes.
function zipOf(files) {
  const zip = new yazl.ZipFile();
  for (const file of files) {
    const options = { compress: false, size: file.size, mtime: new Date(file.mtimeMs), mode: 0o100644 };
    zip.addReadStreamLazy(file.relative.split(path.sep).join('/'), options, (callback) => {
      FileSet.open(file).then(({ handle, size }) => {
        if (size !== file.size) {
          handle.close();
          callback(new Error(`'${file.relative}' changed size since it was shared`));
          return;
        }
        callback(null, handle.createReadStream({ highWaterMark: 512 * 1024 }));
      }, callback);
    });
  }
  return new Promise((resolve, reject) => {
    // A file that cannot be read ends the archive's stream with the error.
    zip.on('error', (error) => zip.outputStream.destroy(error));
    zip.end({}, (size) => (size >= 0 ? resolve({ stream: zip.outputStream, size }) : reject(new Error('the size of the archive is not known'))));
  });
}

module.exports = { zipOf };
