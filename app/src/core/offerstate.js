'use strict';
// An offer's life, one direction at a time: the phases it can be in, the moves
// allowed between them, and why each move happened. Every change of an offer's
// phase goes through move(), which refuses a move the table does not allow
// (a late event from the engine, a button pressed on a card that was out of
// date), so that an ended offer stays ended.
//
// The reason of a move is a code with its arguments ({ code: 'declined', peer:
// 'carol' }); it is kept with the offer and written to the history as it is,
// and reasonText() gives the words for it. `offer.state` stays the coarse state
// that the faces and earlier versions' records know (states.js), derived from
// the phase.

const { Direction, Transfer } = require('./states.js');

const Phase = Object.freeze({
  PREPARING: 'preparing',
  QUEUED: 'queued',
  OFFERED: 'offered',
  // Asked for; no byte has come yet.
  ACCEPTED: 'accepted',
  MOVING: 'moving',
  INTERRUPTED: 'interrupted',
  COMPLETE: 'complete',
  DECLINED: 'declined',
  CANCELLED_HERE: 'cancelled-here',
  CANCELLED_BY_PEER: 'cancelled-by-peer',
  WITHDRAWN: 'withdrawn',
  FAILED: 'failed',
  MISMATCH: 'mismatch',
});

const P = Phase;

// The moves each direction allows: from -> the phases it may go to.
const MOVES = {
  [Direction.OUT]: {
    [P.PREPARING]: [P.OFFERED, P.QUEUED, P.FAILED, P.WITHDRAWN],
    [P.QUEUED]: [P.OFFERED, P.PREPARING, P.FAILED, P.WITHDRAWN],
    [P.OFFERED]: [P.PREPARING, P.QUEUED, P.FAILED, P.MOVING, P.COMPLETE, P.DECLINED, P.WITHDRAWN, P.CANCELLED_BY_PEER,
      P.MISMATCH],
    // MISMATCH: the receiver told that its copy does not match the checksum.
    [P.MOVING]: [P.COMPLETE, P.FAILED, P.MISMATCH, P.INTERRUPTED, P.WITHDRAWN, P.CANCELLED_BY_PEER],
    [P.INTERRUPTED]: [P.MOVING, P.COMPLETE, P.FAILED, P.MISMATCH, P.WITHDRAWN, P.CANCELLED_BY_PEER],
    // A receiver may still ask for an offer after its decline, its cancel or a
    // failed run (the engine serves it as long as it is offered); an offer that
    // never reached the peer goes back into the queue.
    [P.FAILED]: [P.QUEUED, P.OFFERED, P.MOVING],
    [P.DECLINED]: [P.MOVING],
    [P.CANCELLED_BY_PEER]: [P.MOVING],
    [P.COMPLETE]: [],
    [P.WITHDRAWN]: [],
    // As on the receiving end, whose mismatching copy is not asked for again.
    [P.MISMATCH]: [],
  },
  [Direction.IN]: {
    [P.OFFERED]: [P.ACCEPTED, P.DECLINED, P.WITHDRAWN, P.CANCELLED_HERE],
    [P.ACCEPTED]: [P.ACCEPTED, P.MOVING, P.COMPLETE, P.FAILED, P.MISMATCH, P.INTERRUPTED, P.CANCELLED_HERE, P.WITHDRAWN],
    [P.MOVING]: [P.ACCEPTED, P.COMPLETE, P.FAILED, P.MISMATCH, P.INTERRUPTED, P.CANCELLED_HERE, P.WITHDRAWN],
    [P.INTERRUPTED]: [P.ACCEPTED, P.MOVING, P.COMPLETE, P.FAILED, P.MISMATCH, P.CANCELLED_HERE, P.WITHDRAWN],
    // Resumed from the bytes it has, when they are still there.
    [P.FAILED]: [P.ACCEPTED],
    // Ended for good: a declined offer is not taken after all, a cancelled or
    // withdrawn download is not resumed (its partial file is removed).
    [P.DECLINED]: [],
    [P.CANCELLED_HERE]: [],
    [P.WITHDRAWN]: [],
    [P.COMPLETE]: [],
    [P.MISMATCH]: [],
  },
};

// The coarse state each phase shows as.
const STATE_OF = {
  [P.PREPARING]: () => Transfer.PREPARING,
  [P.QUEUED]: () => Transfer.QUEUED,
  [P.OFFERED]: () => Transfer.OFFERED,
  [P.ACCEPTED]: () => Transfer.RECEIVING,
  [P.MOVING]: (direction) => (direction === Direction.IN ? Transfer.RECEIVING : Transfer.SENDING),
  [P.INTERRUPTED]: () => Transfer.INTERRUPTED,
  [P.COMPLETE]: () => Transfer.DONE,
  [P.DECLINED]: () => Transfer.DECLINED,
  [P.CANCELLED_HERE]: () => Transfer.CANCELLED,
  [P.CANCELLED_BY_PEER]: () => Transfer.CANCELLED,
  [P.WITHDRAWN]: () => Transfer.CANCELLED,
  [P.FAILED]: () => Transfer.FAILED,
  [P.MISMATCH]: () => Transfer.FAILED,
};

// Phases after which nothing more happens to a download or an upload.
const FINAL = new Set([P.COMPLETE, P.DECLINED, P.CANCELLED_HERE, P.WITHDRAWN, P.MISMATCH]);

function canMove(offer, to) {
  return MOVES[offer.direction]?.[offer.phase]?.includes(to) ?? false;
}

// Moves an offer to a phase, with the reason ({ code, ...arguments }, or null);
// answers false, changing nothing, for a move the table does not allow.
function move(offer, to, reason = null) {
  if (!canMove(offer, to)) {
    return false;
  }
  enter(offer, to, reason);
  return true;
}

// Sets the phase without asking the table: for an offer that begins, or
// comes back from the history.
function enter(offer, phase, reason = null) {
  offer.phase = phase;
  offer.why = reason;
  offer.state = STATE_OF[phase](offer.direction);
}

function phaseOfState(state, direction) {
  const phase = Object.keys(STATE_OF).find((each) => STATE_OF[each](direction) === state);
  return phase ?? P.FAILED;
}

// A download can go on from the bytes it has: cut short, or failed while its
// partial file is still there (a withdrawn, cancelled or mismatching one never).
function canResume(offer) {
  return offer.direction === Direction.IN && (offer.phase === P.INTERRUPTED ||
    (offer.phase === P.FAILED && offer.why?.code !== 'refused' && offer.files.some((file) => file.part)) ||
    ([P.ACCEPTED, P.MOVING].includes(offer.phase) && offer.stalled));
}

function isFinal(offer) {
  return FINAL.has(offer.phase);
}

// The words for a reason, or null when the phase says it all. `peer` is the
// name the peer had when it happened.
const REASON_TEXT = {
  'declined': ({ peer }) => (peer ? `declined by ${peer}` : null),
  'cancelled-by-peer': ({ peer }) => `cancelled by ${peer}`,
  'withdrawn': ({ peer }) => `cancelled by ${peer}`,
  'no-longer-offered': ({ peer }) => `${peer} no longer offers it`,
  'failed': ({ message }) => `failed${message ? `: ${message}` : ''}`,
  'mismatch': ({ kept }) => `checksum mismatch: kept as ${kept}`,
  'peer-mismatch': ({ peer }) => `checksum mismatch: ${peer}'s copy is not the file that was sent`,
  'refused': ({ message }) => `not offered again: ${message}`,
  'naming-failed': ({ message }) => `could not name the finished file: ${message}`,
  'not-writable': ({ message }) => message,
};

function reasonText(reason) {
  const text = reason ? REASON_TEXT[reason.code] : null;
  return text ? text(reason) : null;
}

module.exports = { Phase, MOVES, FINAL, canMove, move, enter, phaseOfState, canResume, isFinal, reasonText };
