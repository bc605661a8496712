'use strict';
// What a face calls to hand files to a browser on the network, or take
// files from one: startShare / startInbox answer { server } (a ShareServer:
// its `links`, `access.pin`, `endsAt`, `stop()`, and the events 'transfer',
// 'notice' and 'end'; with https, `identity` { code, fingerprint,
// certificateFingerprint }) or
// { error } (a line for the person).

const crypto = require('node:crypto');
const os = require('node:os');
const { FileSet } = require('./fileset.js');
const { InboxWriter } = require('./inbox.js');
const { ShareServer } = require('./server.js');
const { makePin } = require('./access.js');

const DEFAULT_MAX_SIZE = 4 * 1024 ** 3;

// This machine's IPv4 addresses on its networks (no loopback), private
// ranges first: the first is the one a person is shown.
function lanAddresses(interfaces = os.networkInterfaces()) {
  const found = [];
  for (const entries of Object.values(interfaces)) {
    for (const entry of entries ?? []) {
      if ((entry.family === 'IPv4' || entry.family === 4) && !entry.internal && !found.includes(entry.address)) {
        found.push(entry.address);
      }
    }
  }
  const isPrivate = (address) => /^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(address);
  return [...found.filter(isPrivate), ...found.filter((address) => !isPrivate(address))];
}

// options: { minutes, pin (true for a new one), https, port, machine, addresses, identity }
// identity(): { certificatePem, keyPem, fingerprint, code } of this machine, for https.
async function open(base, options) {
  const addresses = options.addresses ?? lanAddresses();
  if (addresses.length === 0) {
    return { error: 'this machine has no network address to share on (is it connected?)' };
  }
  let tls = null;
  let identity = null;
  if (options.https) {
    try {
      const loaded = options.identity();
      tls = { key: loaded.keyPem, cert: loaded.certificatePem };
      identity = {
        code: loaded.code, fingerprint: loaded.fingerprint, certificateFingerprint: new crypto.X509Certificate(loaded.certificatePem).fingerprint256,
      };
    } catch (error) {
      return { error: `no certificate for https: ${error.message}` };
    }
  }
  const server = new ShareServer({
    ...base, addresses, tls, port: options.port ?? 0, minutes: options.minutes, pin: options.pin ? makePin() : null,
    machine: options.machine ?? os.hostname(),
  });
  // What the person compares with what the browser reports: never the key.
  server.identity = identity;
  try {
    await server.start();
  } catch (error) {
    server.stop();
    return { error: `cannot serve on port ${options.port ?? 0}: ${error.message}` };
  }
  return { server };
}

// paths: the files and folders to share; options as open()'s, and once.
async function startShare(paths, options) {
  const resolved = FileSet.resolve(paths, { home: options.home ?? os.homedir() });
  if (resolved.error) {
    return { error: resolved.error };
  }
  return open({ mode: 'share', set: resolved.set, once: Boolean(options.once) }, options);
}

// options as open()'s, with downloads (the folder) and maxSize (bytes a file).
async function startInbox(options) {
  const inbox = new InboxWriter({ folder: options.downloads, maxSize: options.maxSize ?? DEFAULT_MAX_SIZE });
  return open({ mode: 'inbox', inbox }, options);
}

module.exports = { startShare, startInbox, lanAddresses, DEFAULT_MAX_SIZE };
