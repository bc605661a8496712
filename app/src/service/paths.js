'use strict';
// Where a data folder's service listens: a Unix domain socket in the user's
// runtime folder ($XDG_RUNTIME_DIR/parvel/), named after the data folder so
// that each data folder has its own service; in the data folder itself when
// the session has no runtime folder. The folder is the user's alone (0700).

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// sun_path holds 108 bytes, the terminating zero included.
const MAX_SOCKET_PATH = 107;

function controlSocketPath(data, env) {
  const runtime = env.XDG_RUNTIME_DIR;
  if (runtime && path.isAbsolute(runtime)) {
    const name = crypto.createHash('sha256').update(path.resolve(data)).digest('hex').slice(0, 16);
    return path.join(runtime, 'parvel', `control-${name}.sock`);
  }
  return path.join(data, 'control.sock');
}

// Makes the socket's folder, or checks the one there: it must belong to this
// user, and nobody else may enter it.
function prepareSocketFolder(socketPath) {
  if (Buffer.byteLength(socketPath) > MAX_SOCKET_PATH) {
    throw new Error(`the control socket's path '${socketPath}' is longer than ${MAX_SOCKET_PATH} bytes`);
  }
  const folder = path.dirname(socketPath);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const stat = fs.lstatSync(folder);
  if (!stat.isDirectory()) {
    throw new Error(`'${folder}' is not a folder`);
  }
  if (stat.uid !== process.getuid()) {
    throw new Error(`'${folder}' belongs to another user (uid ${stat.uid})`);
  }
  if ((stat.mode & 0o077) !== 0) {
    fs.chmodSync(folder, 0o700);
  }
  return folder;
}

module.exports = { controlSocketPath, prepareSocketFolder, MAX_SOCKET_PATH };
