'use strict';
// The core's changes as the socket carries them to faces. A change is made
// into its record once the core's work in hand is done (at the end of the
// tick, or before a face's request is answered), so that a record shows
// where the work left a thing, not where it stood when the change was told
// (an accepted offer's files are already receiving). A notice that a face's
// own command raised (a code to compare, why a command could not run) is that
// face's answer: it goes to that face alone.

const { changeView } = require('./views.js');

class ChangeFeed {
  // send(record, client): client is the face a notice is for, or null for every face.
  constructor(core, send) {
    this.core = core;
    this.send = send;
    this.waiting = [];
    this.origin = null;
  }

  push(change) {
    if (this.waiting.length === 0) {
      queueMicrotask(() => this.flush());
    }
    this.waiting.push({ change, to: change.type === 'notice' ? this.origin : null });
  }

  // Runs a face's command; the notices it raises meanwhile are that face's.
  // What it changed is then sent before the command is answered.
  from(client, work) {
    const outer = this.origin;
    this.origin = client;
    try {
      return work();
    } finally {
      this.origin = outer;
      this.flush();
    }
  }

  flush() {
    const waiting = this.waiting;
    this.waiting = [];
    for (const { change, to } of waiting) {
      const record = changeView(this.core, change);
      if (record) {
        this.send(record, to);
      }
    }
  }
}

module.exports = { ChangeFeed };
