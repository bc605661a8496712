'use strict';
// Holds a local server's connections within bounds: in all (the budget of
// connections.js, whose strangers are those that have not shown the token),
// optionally so many per address, headers and bodies within the deadline of a
// read, and optionally a client that stops taking what it asked for is let go
// after a while of silence. The local web interface and the share servers
// both watch their connections through it.

const { ConnectionBudget, PHASE, overdue } = require('./connections.js');

const PER_ADDRESS = 16;
// A browser that stopped reading a download, or a socket kept open with
// nothing on it, holds a descriptor for this long at most.
const IDLE_MS = 30000;
const SWEEP_EVERY_MS = 500;
// What is left of a body we will not use is read and dropped up to this much.
const DRAIN_LIMIT = 8 * 1024 * 1024;

class ConnectionWatch {
  constructor({ now = () => Date.now(), perAddress = PER_ADDRESS, idleMs = IDLE_MS, budget = new ConnectionBudget() } = {}) {
    Object.assign(this, { now, perAddress, idleMs, budget });
    this.perAddressCount = new Map();
    this.connectionOf = new WeakMap();
    this.sweeper = null;
    this.lastSweep = now();
  }

  start() {
    this.lastSweep = this.now();
    this.sweeper = setInterval(() => this.sweep(), SWEEP_EVERY_MS);
    this.sweeper.unref();
  }

  stop() {
    clearInterval(this.sweeper);
    for (const connection of [...this.budget.connections]) {
      connection.socket.destroy();
    }
  }

  // A plain connection: counted against its address, then watched.
  admit(socket) {
    if (this.limitAddress(socket)) {
      this.track(socket);
    }
  }

  // Answers false, having closed it, for a connection over its address's share.
  // (Over TLS this is the raw connection, before its handshake.)
  limitAddress(socket) {
    const address = socket.remoteAddress ?? '';
    const count = (this.perAddressCount.get(address) ?? 0) + 1;
    this.perAddressCount.set(address, count);
    socket.once('close', () => this.release(address));
    if (count > this.perAddress) {
      socket.destroy();
      return false;
    }
    return true;
  }

  // Holds the connection that carries the requests to the budget and the deadlines.
  // (Without an idle time, a connection may stay silent for as long as it likes:
  // the local interface's event stream does.)
  track(socket) {
    if (this.idleMs !== null) {
      socket.setTimeout(this.idleMs, () => socket.destroy());
    }
    const connection = { socket, request: null, trusted: false, phase: PHASE.READING, since: this.now(), bytesAtStart: 0, heldMs: 0 };
    this.connectionOf.set(socket, connection);
    socket.once('close', () => this.budget.remove(connection));
    this.budget.admit(connection)?.socket.destroy();
  }

  release(address) {
    const count = (this.perAddressCount.get(address) ?? 1) - 1;
    if (count <= 0) {
      this.perAddressCount.delete(address);
    } else {
      this.perAddressCount.set(address, count);
    }
  }

  // A request's headers are in; its body, if any, is read from now on.
  begin(request, response) {
    const connection = this.connectionOf.get(request.socket);
    if (!connection) {
      return;
    }
    Object.assign(connection, { request, phase: PHASE.READING, since: this.now(), bytesAtStart: request.socket.bytesRead, heldMs: 0 });
    response.once('finish', () => {
      if (connection.request === request) {
        Object.assign(connection, { request: null, phase: PHASE.IDLE, since: this.now(), bytesAtStart: request.socket.bytesRead });
      }
    });
  }

  // The request showed the token: its connection is no stranger's.
  trust(request) {
    const connection = this.connectionOf.get(request.socket);
    if (connection) {
      connection.trusted = true;
    }
  }

  sweep() {
    const now = this.now();
    const elapsed = now - this.lastSweep;
    this.lastSweep = now;
    for (const connection of [...this.budget.connections]) {
      const { socket, request } = connection;
      const bytes = socket.bytesRead;
      if (connection.phase === PHASE.IDLE && bytes > connection.bytesAtStart) {
        Object.assign(connection, { phase: PHASE.READING, since: now, heldMs: 0 });
      } else if (connection.phase === PHASE.READING && request) {
        if (request.complete) {
          connection.phase = PHASE.ANSWERING;
        } else if (request.readableLength > 0) {
          // Its bytes wait for us (a disk slower than the network), not we for them.
          connection.heldMs += elapsed;
        }
      }
      if (overdue(connection, now, bytes)) {
        this.budget.remove(connection);
        socket.destroy();
      }
    }
  }

  // What is left of a body we will not use is read and dropped, within a
  // bound: the client then reads the answer rather than a reset.
  drain(request) {
    if (request.complete) {
      return;
    }
    let left = DRAIN_LIMIT;
    request.on('data', (chunk) => {
      left -= chunk.length;
      if (left < 0) {
        request.socket.destroy();
      }
    });
    request.resume();
  }
}

module.exports = { ConnectionWatch, PER_ADDRESS, IDLE_MS };
