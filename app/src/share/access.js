'use strict';
// Who may use a share: whoever holds the link (its unguessable token) and,
// when the person set one, knows the PIN. Wrong PINs are counted per address:
// the fifth locks that address out for a while, so that six digits cannot be
// tried one after another. Pure policy: time is passed in.

const crypto = require('node:crypto');
const { makeToken, sameToken, parseCookies } = require('../web/security.js');

const PIN_DIGITS = 6;
const MAX_WRONG_PINS = 5;
const LOCKOUT_MS = 10 * 60 * 1000;

function makePin() {
  return String(crypto.randomInt(0, 10 ** PIN_DIGITS)).padStart(PIN_DIGITS, '0');
}

class ShareAccess {
  constructor({ token = makeToken(), pin = null, now = () => Date.now() } = {}) {
    this.token = token;
    this.pin = pin;
    this.now = now;
    // The value of the cookie that a browser gets once it gave the right PIN.
    this.session = makeToken();
    // address -> { wrong, lockedUntil }
    this.tries = new Map();
  }

  tokenMatches(given) {
    return sameToken(given, this.token);
  }

  cookieName(port) {
    return `parvel-share-${port}`;
  }

  sessionCookie(port) {
    return `${this.cookieName(port)}=${this.session}; HttpOnly; SameSite=Strict; Path=/${this.token}/`;
  }

  // Whether a request with these headers has passed the PIN (or none is needed).
  admitted(headers, port) {
    return this.pin === null || sameToken(parseCookies(headers.cookie).get(this.cookieName(port)), this.session);
  }

  lockedUntil(address) {
    const entry = this.tries.get(address);
    return entry && entry.lockedUntil > this.now() ? entry.lockedUntil : null;
  }

  // Answers 'ok', 'wrong' (with tries left) or 'locked' (with until; newly
  // for the try that locked it).
  tryPin(address, given) {
    const until = this.lockedUntil(address);
    if (until !== null) {
      return { result: 'locked', until };
    }
    const entry = this.tries.get(address) ?? { wrong: 0, lockedUntil: 0 };
    if (typeof given === 'string' && sameToken(given.trim(), this.pin)) {
      this.tries.delete(address);
      return { result: 'ok' };
    }
    entry.wrong += 1;
    if (entry.wrong >= MAX_WRONG_PINS) {
      entry.wrong = 0;
      entry.lockedUntil = this.now() + LOCKOUT_MS;
      this.tries.set(address, entry);
      return { result: 'locked', until: entry.lockedUntil, newly: true };
    }
    this.tries.set(address, entry);
    return { result: 'wrong', left: MAX_WRONG_PINS - entry.wrong };
  }
}

module.exports = { ShareAccess, makePin, MAX_WRONG_PINS, LOCKOUT_MS, PIN_DIGITS };
