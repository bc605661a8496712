'use strict';
// A face of `bin/parvel` attaches to the service of its data folder when one
// runs there; otherwise it starts the engine in its own process.

const fs = require('node:fs');
const { controlSocketPath } = require('./paths.js');
const { connectControl } = require('./client.js');
const { RemoteCore } = require('./remotecore.js');

// null when no service can be there (no socket); else a promise of the
// service's core, or of null when the socket was left by a service that died.
function attachedCore(options, { env, home }) {
  const socketPath = controlSocketPath(options.data, env);
  if (!fs.existsSync(socketPath)) {
    return null;
  }
  return connectControl(socketPath).then((client) => (client ? RemoteCore.attach(client, { home }) : null));
}

module.exports = { attachedCore };
