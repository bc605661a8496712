'use strict';
// Desktop notifications for texts and offers that arrive while no face shows
// them, through notify-send (the freedesktop notification service). Without
// a desktop session, or without notify-send, nothing happens. What a peer
// wrote goes as one argument of its own, never through a shell, with its
// control characters made visible.

const { spawn } = require('node:child_process');
const { sanitize } = require('../terminal/sanitize.js');
const { Direction, EntryKind } = require('../core/states.js');
const { formatSize } = require('../format.js');

const MAX_BODY = 200;
// A flood of texts raises one notification a second, the rest counted in it.
const EVERY_MS = 1000;

function hasDesktop(env) {
  return Boolean(env.DBUS_SESSION_BUS_ADDRESS || env.DISPLAY || env.WAYLAND_DISPLAY);
}

function cut(value, limit) {
  const characters = [...sanitize(value)];
  return characters.length > limit ? `${characters.slice(0, limit - 1).join('')}…` : characters.join('');
}

class Notifier {
  constructor({ env, run = spawn, now = () => Date.now(), quiet = () => false }) {
    this.enabled = hasDesktop(env);
    this.run = run;
    this.now = now;
    this.quiet = quiet;
    this.last = -Infinity;
    this.held = 0;
    this.failed = false;
  }

  // Takes one change of the core.
  changed(change, peerName) {
    if (change.type === 'entry' && change.added && change.entry.direction === Direction.IN && change.entry.kind === EntryKind.TEXT) {
      this.notify(peerName(change.ip), change.entry.text);
    } else if (change.type === 'offer' && change.what === 'offered' && change.offer.direction === Direction.IN) {
      this.notify(peerName(change.offer.ip), `offers ${change.offer.name} (${formatSize(change.offer.size)})`);
    }
  }

  notify(who, body) {
    if (!this.enabled || this.failed || this.quiet()) {
      return;
    }
    const now = this.now();
    if (now - this.last < EVERY_MS) {
      ++this.held;
      return;
    }
    this.last = now;
    const more = this.held > 0 ? ` (and ${this.held} more)` : '';
    this.held = 0;
    const args = ['--app-name=parvel', '--', `parvel: ${cut(who, 60)}`, `${cut(body, MAX_BODY)}${more}`];
    try {
      const child = this.run('notify-send', args, { stdio: 'ignore' });
      // Without notify-send there is nothing to try again.
      child.on?.('error', () => {
        this.failed = true;
      });
      child.unref?.();
    } catch {
      this.failed = true;
    }
  }
}

module.exports = { Notifier, hasDesktop };
