'use strict';
// Shared by the tests of `parvel service`: bounded waits and a raw client of
// the control socket.

const net = require('node:net');

async function waitFor(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A raw client of the control socket: lines in, parsed lines out.
async function rawClient(socketPath) {
  const socket = net.connect(socketPath);
  const lines = [];
  let waiting = null;
  let buffered = '';
  socket.on('data', (chunk) => {
    buffered += chunk;
    for (let end = buffered.indexOf('\n'); end !== -1; end = buffered.indexOf('\n')) {
      lines.push(JSON.parse(buffered.slice(0, end)));
      buffered = buffered.slice(end + 1);
      waiting?.();
    }
  });
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  // A service that goes away (killed by a test, say) only ends the lines.
  socket.on('error', () => {});
  const next = async (match = () => true, timeoutMs = 20000) => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = lines.findIndex(match);
      if (index !== -1) {
        return lines.splice(index, 1)[0];
      }
      if (Date.now() > deadline) {
        throw new Error(`no such line; got ${JSON.stringify(lines)}`);
      }
      await new Promise((resolve) => {
        waiting = resolve;
        setTimeout(resolve, 100);
      });
    }
  };
  return { socket, next, send: (value) => socket.write(typeof value === 'string' ? value : `${JSON.stringify(value)}\n`) };
}

module.exports = { rawClient, waitFor };
