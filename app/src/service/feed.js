'use strict';
// The core's changes as the socket carries them to faces. A change is made
// into its record once the core's work in hand is done (at the end of the
// tick, or before a face's request is answered), so that a record shows
// where the work left a thing, not where it stood when the change was told
// (an accepted offer's files are already receiving).

const { changeView } = require('./views.js');

class ChangeFeed {
  constructor(core, send) {
    this.core = core;
    this.send = send;
    this.waiting = [];
  }

  push(change) {
    if (this.waiting.length === 0) {
      queueMicrotask(() => this.flush());
    }
    this.waiting.push(change);
  }

  flush() {
    const changes = this.waiting;
    this.waiting = [];
    for (const change of changes) {
      const record = changeView(this.core, change);
      if (record) {
        this.send(record);
      }
    }
  }
}

module.exports = { ChangeFeed };
