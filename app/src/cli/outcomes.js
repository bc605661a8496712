'use strict';
// How a one-shot command ended, and the exit code each ending has, so that
// scripts can tell them apart.

const EXIT_CODES = Object.freeze({
  ok: 0,
  error: 1,
  usage: 2,
  'not-found': 3,
  declined: 4,
  cancelled: 5,
  failed: 6,
  'not-delivered': 7,
  'already-running': 8,
});

function outcome(status, message = null, result = null) {
  return { status, message, result };
}

function exitCodeOf(status) {
  return EXIT_CODES[status] ?? EXIT_CODES.error;
}

module.exports = { EXIT_CODES, outcome, exitCodeOf };
