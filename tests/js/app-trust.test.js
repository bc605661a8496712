'use strict';
// Trusted devices: offers accepted without asking, only from a verified,
// encrypted peer, up to the limit set, revocable and kept across runs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { makeCore, securingParvel, BOB, GUID, offerOf } = require('./app-fakes.js');
const viewmodel = require('../../app/src/core/viewmodel.js');

const secure = (parvel, fields) => parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: 'c'.repeat(64), mCode: '', ...fields });
const settle = () => new Promise((resolve) => setImmediate(resolve));

async function offer(app, n, size) {
  app.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(n), `/tmp/file-${n}.bin`, String(size)) });
  await settle();
  return app.core.transfers.offers.all().at(-1);
}

test('only a verified, encrypted peer can be trusted, and the refusal says why', (t) => {
  const app = makeCore(t, { parvel: securingParvel() });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  const cases = [
    [{ mEncrypted: false }, /bob is not encrypted/],
    [{ mEncrypted: true, mVerified: false }, /bob is not verified: compare security codes with \/verify 1/],
  ];
  for (const [fields, refusal] of cases) {
    secure(app.parvel, fields);
    assert.equal(app.type('/trust 1').ok, false);
    assert.match(app.notices('error').at(-1).message, refusal);
  }
  assert.equal(app.type('/trust 1 lots').ok, false);
  assert.match(app.notices('error').at(-1).message, /usage: \/trust N \[SIZE\]/);
});

test('a trusted device\'s offers are accepted up to its limit; an untrusted or no longer verified one is asked about', async (t) => {
  const parvel = securingParvel();
  const app = makeCore(t, { parvel });
  app.parvel.emit('OnPeerAdd', { peer: BOB });
  secure(parvel, { mVerified: true });
  assert.equal(app.type('/trust bob 1K').ok, true);
  assert.deepEqual(viewmodel.peerView(app.core, app.core.peers.get(BOB.mIp)).trustLimit, '1.0 KiB');

  assert.equal((await offer(app, 1, 1000)).phase, 'accepted');
  const large = await offer(app, 2, 5000);
  assert.equal(large.phase, 'offered');
  assert.match(app.notices('trust').at(-1).message, /file 2 from bob is larger than the 1.0 KiB accepted without asking: \/accept 2/);

  // Its key is no longer verified (it changed and was accepted again): asked about.
  secure(parvel, { mVerified: false });
  assert.equal((await offer(app, 3, 10)).phase, 'offered');
  assert.match(app.notices('trust').at(-1).message, /file 3 from bob waits for an answer: bob is not verified/);

  secure(parvel, { mVerified: true });
  assert.equal(app.type('/untrust 1').ok, true);
  assert.equal((await offer(app, 4, 10)).phase, 'offered');
  assert.equal(app.type('/untrust 1').ok, false);
});

test('trust is kept with the history', async (t) => {
  const first = makeCore(t, { parvel: securingParvel() });
  first.parvel.emit('OnPeerAdd', { peer: BOB });
  secure(first.parvel, { mVerified: true });
  first.type('/trust 1 2G');
  first.core.history.flush();
  const again = makeCore(t, { folder: first.folder, parvel: securingParvel() });
  again.parvel.emit('OnPeerAdd', { peer: BOB });
  assert.equal(again.core.trust.limitOf(again.core.peers.get(BOB.mIp)), 2 * 1024 ** 3);
});
