'use strict';
// How many connections a local server of this process may hold, and how long
// each may take to say what it wants. Such a server shares the process's
// descriptors with the engine, which keeps only a few of them free for files
// and the rest: its connections are capped well below that, and those that
// have not shown the token yet (strangers) hold fewer still, so that a flood
// of them neither starves the engine nor shuts the owner's page out.
// Pure policy: it decides and answers what to close; the server closes.
//
// A connection is { trusted, phase, since, bytesAtStart, heldMs }, phase one of
// PHASE: a stranger that has sent no whole request yet is READING its headers.

const LIMIT = 64;
const STRANGER_LIMIT = 48;
// As the engine's reads: 5 s, plus the time the bytes take at 64 KiB/s.
const READ_GRACE_MS = 5000;
const READ_BYTES_PER_SECOND = 64 * 1024;

const PHASE = {
  READING: 'reading', // headers, or a body, on their way
  ANSWERING: 'answering', // the request is in; its answer is ours to give
  IDLE: 'idle', // kept open for the next request
};

function readDeadlineMs(bytes) {
  return READ_GRACE_MS + (bytes * 1000) / READ_BYTES_PER_SECOND;
}

// True when a connection that is reading has taken longer than its bytes allow.
// Time it waited for us (heldMs: its body was there but not yet taken) does not count.
function overdue(connection, now, bytesRead) {
  if (connection.phase !== PHASE.READING) {
    return false;
  }
  return now - connection.since - connection.heldMs > readDeadlineMs(bytesRead - connection.bytesAtStart);
}

class ConnectionBudget {
  constructor({ limit = LIMIT, strangerLimit = STRANGER_LIMIT } = {}) {
    this.limit = limit;
    this.strangerLimit = strangerLimit;
    // In the order they came: the first stranger found is the oldest.
    this.connections = new Set();
  }

  get size() {
    return this.connections.size;
  }

  strangers() {
    let count = 0;
    for (const connection of this.connections) {
      count += connection.trusted ? 0 : 1;
    }
    return count;
  }

  // Takes a new connection in; answers the connection to close to stay within
  // the caps, or null. The oldest stranger still waiting to be heard goes
  // first; at the overall cap, then the token holder's connection idle
  // longest; when nothing else may go, the new one itself.
  admit(connection) {
    this.connections.add(connection);
    const overall = this.connections.size > this.limit;
    if (!overall && this.strangers() <= this.strangerLimit) {
      return null;
    }
    const victim = this.oldestWaitingStranger(connection) ?? (overall ? this.longestIdleTrusted() : null) ?? connection;
    this.connections.delete(victim);
    return victim;
  }

  remove(connection) {
    this.connections.delete(connection);
  }

  oldestWaitingStranger(except) {
    for (const connection of this.connections) {
      if (connection !== except && !connection.trusted && connection.phase === PHASE.READING) {
        return connection;
      }
    }
    return null;
  }

  longestIdleTrusted() {
    let found = null;
    for (const connection of this.connections) {
      if (connection.trusted && connection.phase === PHASE.IDLE && (!found || connection.since < found.since)) {
        found = connection;
      }
    }
    return found;
  }
}

module.exports = { ConnectionBudget, PHASE, overdue, readDeadlineMs, LIMIT, STRANGER_LIMIT, READ_GRACE_MS };
