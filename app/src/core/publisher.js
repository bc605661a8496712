'use strict';
// Publishes what faces read from a core: changes, each to every listener, and notices
// (a change of type 'notice'). The core in this process and a face's view of
// the service's core both publish through it.

class Publisher {
  constructor() {
    this.listeners = new Set();
  }

  on(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  emit(change) {
    for (const listener of [...this.listeners]) {
      try {
        listener(change);
      } catch (error) {
        // A face's fault must not stop the core or the other faces.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }

  notice(notice) {
    this.emit({ type: 'notice', notice });
  }

  fail(message) {
    this.notice({ kind: 'error', message });
  }

  // Runs work; a failure becomes an error notice (and is answered).
  guard(work) {
    try {
      return work();
    } catch (error) {
      this.fail(error?.message ?? String(error));
      return error;
    }
  }
}

module.exports = { Publisher };
