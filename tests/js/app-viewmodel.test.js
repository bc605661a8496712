'use strict';
// The three faces say the same thing: one set of offers and messages, in
// every phase that shows differently, through the view model, the full
// screen's rows, the line mode's lines and the page's JSON.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Direction, Delivery } = require('../../app/src/core/states.js');
const { Phase } = require('../../app/src/core/offerstate.js');
const viewmodel = require('../../app/src/core/viewmodel.js');
const layout = require('../../app/src/terminal/layout.js');
const describe = require('../../app/src/terminal/describe.js');
const { BOB, makeCore } = require('./app-fakes.js');

// [direction, phase, reason, what every face says, the typed command that goes on from there]
const OFFERS = [
  [Direction.IN, Phase.OFFERED, null, 'offered', ': /accept N or /decline N'],
  [Direction.OUT, Phase.OFFERED, null, 'offered, waiting for an answer', ''],
  [Direction.OUT, Phase.QUEUED, null, 'queued: goes out when the peer is back', ' (/retry sends it now)'],
  [Direction.IN, Phase.DECLINED, null, 'declined', ''],
  [Direction.OUT, Phase.DECLINED, { code: 'declined', peer: 'carol' }, 'declined by carol', ''],
  [Direction.OUT, Phase.CANCELLED_BY_PEER, { code: 'cancelled-by-peer', peer: 'bob' }, 'cancelled by bob', ''],
  [Direction.IN, Phase.CANCELLED_HERE, null, 'cancelled', ''],
  [Direction.IN, Phase.WITHDRAWN, { code: 'withdrawn', peer: 'bob\u202e' }, 'cancelled by bob<U+202E>', ''],
  [Direction.IN, Phase.INTERRUPTED, null, 'interrupted', ': /resume N continues it'],
  [Direction.IN, Phase.FAILED, { code: 'failed', message: 'Could not write the file!' }, 'failed: Could not write the file!', ' (/resume N)'],
  [Direction.IN, Phase.MISMATCH, { code: 'mismatch', kept: 'a.bin.checksum-mismatch' }, 'failed: checksum mismatch: kept as a.bin.checksum-mismatch', ''],
  [Direction.OUT, Phase.FAILED, { code: 'undelivered' }, 'could not be offered', ' (/retry)'],
  [Direction.OUT, Phase.FAILED, { code: 'refused', message: 'changed' }, 'failed: not offered again: changed', ''],
  [Direction.IN, Phase.COMPLETE, null, 'done · unverified', ''],
];

test('every face words an offer as the view model does, with the same command to go on', (t) => {
  const app = makeCore(t);
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  for (const [direction, phase, why, words, hint] of OFFERS) {
    const offer = app.core.transfers.offers.add({
      direction, ip: BOB.mIp, phase, why, name: 'a.bin', folder: null, collecting: false,
      files: [{ guid: `g-${phase}`, name: 'a.bin', size: 10, path: '/d/a.bin', part: phase === Phase.FAILED ? '/d/a.bin.part' : null }],
    });
    const label = `${direction} ${phase} ${why?.code ?? ''}`;
    const expectedHint = hint.replace('N', offer.id).replace('N', offer.id);
    const status = viewmodel.offerStatus(offer);
    assert.deepEqual([status.text.replace('\u202e', '<U+202E>'), status.hint], [words, expectedHint], label);
    // The page: the same words, made visible.
    assert.equal(viewmodel.offerView(app.core, offer).status.text, words, label);
    // The full screen: the words, then the command.
    assert.equal(layout.offerState(offer)[0], `${words}${expectedHint}`, label);
    // The line mode's /transfers.
    assert.ok(describe.transferLine(app.core, offer).includes(` ${words}`), label);
  }
});

test('every face marks a sent message as the view model does', () => {
  for (const status of Object.values(Delivery)) {
    const { mark, hint } = viewmodel.deliveryView(status);
    const entry = { guid: 'x', direction: Direction.OUT, kind: 'text', text: 'hi', timestamp: 1, name: 'me', status };
    assert.equal(viewmodel.entryView(entry).mark, mark, status);
    assert.equal(layout.deliveryMark(status)[0], hint ? `${mark} (${hint})` : mark, status);
    const lines = layout.entryLines(entry, 80).flat().map(([text]) => text).join('');
    assert.ok(lines.includes(mark), `${status}: ${lines}`);
  }
  assert.equal(viewmodel.deliveryView(Delivery.FAILED).hint, '/retry');
});

test('the commands that fit the moment are the view model\'s, and the page hides the system no one can name', (t) => {
  const app = makeCore(t);
  app.parvel.emit('OnPeerAdd', { peer: { ...BOB, mOs: 'I' } });
  assert.deepEqual(viewmodel.commandHints(app.core), ['/chat N opens a chat']);
  app.core.transfers.offers.add({ direction: Direction.IN, ip: BOB.mIp, phase: Phase.OFFERED, name: 'a', folder: null, collecting: false,
    files: [{ guid: 'g', name: 'a', size: 1 }] });
  app.type('/chat 1');
  assert.deepEqual(viewmodel.commandHints(app.core), ['/accept 1 · /decline 1', 'Enter sends · /send-file PATH']);
  assert.equal(viewmodel.peerView(app.core, app.core.peers.get(BOB.mIp)).system, '');
  assert.equal(viewmodel.systemLabel('WINDOWS'), 'Windows');
});

test('a text of several lines shows as lines in both terminal faces and in the page', () => {
  const entry = { guid: 'x', direction: Direction.IN, kind: 'text', text: 'multi\nline\u001b', timestamp: 0, name: 'bob', status: Delivery.DELIVERED };
  const rows = layout.entryLines(entry, 40).map((parts) => parts.map(([text]) => text).join(''));
  assert.equal(rows.length, 2);
  assert.match(rows[0], /bob: multi$/);
  assert.match(rows[1], /^ +line\u241b$/);
  assert.match(describe.entryLine(entry), /bob: multi\n +line\u241b$/);
  assert.equal(viewmodel.entryView(entry).text, 'multi\nline\u241b');
});

test('/clear takes finished transfers off every list, and leaves what can still be answered or resumed', (t) => {
  const app = makeCore(t);
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const add = (phase, extra = {}) => app.core.transfers.offers.add({ direction: Direction.IN, ip: BOB.mIp, phase, name: phase,
    folder: null, collecting: false, files: [{ guid: `c-${phase}`, name: phase, size: 1, path: `/d/${phase}`, part: `/d/${phase}.part` }], ...extra });
  const done = add(Phase.COMPLETE);
  const declined = add(Phase.DECLINED);
  const waiting = add(Phase.OFFERED);
  const interrupted = add(Phase.INTERRUPTED);
  app.type('/clear');
  assert.deepEqual([done, declined, waiting, interrupted].map((offer) => Boolean(offer.cleared)), [true, true, false, false]);
  assert.equal(app.notices('cleared').at(-1).count, 2);
  assert.deepEqual(layout.visibleOffers(app.core.transfers.offers.all(), 10).map((offer) => offer.name), [Phase.OFFERED, Phase.INTERRUPTED]);
  assert.equal(viewmodel.offerView(app.core, done).cleared, true);
});

test('a notice reads the same in the terminal and in the page, the terminal adding its "!" and the command to type', () => {
  const offer = { id: 3, name: 'a\u202e.bin', reason: 'the file changed' };
  const notices = [
    [{ kind: 'error', message: 'no peer \'x\'' }, "! no peer 'x'"],
    [{ kind: 'asking', ip: '10.0.0.3' }, 'Asking 10.0.0.3…'],
    [{ kind: 'restored', offers: [offer] }, '1 download cut short in the last run: a<U+202E>.bin (file 3) (/resume N continues one)'],
    [{ kind: 'offers-restored', served: [], refused: [offer] }, '! a<U+202E>.bin (file 3) is no longer offered: the file changed'],
    [{ kind: 'security', message: 'bob is verified' }, 'bob is verified'],
  ];
  for (const [notice, line] of notices) {
    const { text, hint } = viewmodel.noticeView(notice);
    assert.equal(describe.noticeLine(notice), line, notice.kind);
    assert.ok(line.endsWith(`${text}${hint ?? ''}`), notice.kind);
  }
  assert.equal(describe.noticeLine({ kind: 'info', message: 'for the page' }), null);
});
