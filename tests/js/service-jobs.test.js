'use strict';
// The one-shot jobs against the real core over a stand-in engine: how each
// way a text or a transfer ends becomes the outcome (and so the exit code)
// that scripts see.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { BOB, GUID, fakeParvel, makeCore, offerOf } = require('./app-fakes.js');
const { SendJob, ReceiveJob, TextJob } = require('../../app/src/cli/jobs.js');
const { exitCodeOf } = require('../../app/src/cli/outcomes.js');

function setup(t) {
  const made = makeCore(t, { parvel: fakeParvel({ newer: true }) });
  made.parvel.emit('OnPeerAdd', { peer: BOB });
  return made;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// A job's end, or a failure once it has waited far longer than it should.
function ending(running, timeoutMs = 5000) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the job is still waiting after ${timeoutMs} ms`)), timeoutMs);
  });
  return Promise.race([running, late]).finally(() => clearTimeout(timer));
}

test('a sent file ends as the receiving end answered, each ending with its own exit code', async (t) => {
  const cases = [
    [{ mReason: 'COMPLETE' }, 'ok', null, 0],
    [{ mReason: 'DECLINED' }, 'declined', 'declined by bob', 4],
    [{ mReason: 'CANCELLED_BY_PEER' }, 'cancelled', /bob/, 5],
    [{ mReason: 'FAILED', mMessage: 'The stream broke off' }, 'failed', /broke off/, 6],
    // bob's engine said goodbye in the middle, before its end of the stream went.
    [{ mReason: 'FAILED', mMessage: 'The stream broke off' }, 'failed', 'interrupted: bob went offline', 6, { offline: true }],
  ];
  for (const [end, status, message, code, { offline = false } = {}] of cases) {
    const { core, parvel, folder } = setup(t);
    const file = path.join(folder, 'a "quoted" [name]*.txt');
    fs.writeFileSync(file, 'contents');
    const events = [];
    const job = new SendJob(core, { to: 'bob', paths: [file], waitMs: 1000 }, (event) => events.push(event));
    const running = job.run();
    await settle();
    const offered = parvel.calls.filter(([name]) => name === 'SendFileInfo');
    assert.deepEqual(offered.map(([, ip, sent]) => [ip, sent]), [[BOB.mIp, file]], 'the path went out as it is, no wildcard');
    if (offline) {
      parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: GUID(1), mType: 'SEND', mCurrent: 4, mTotal: 8, mPercentage: 50 } });
      parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
    }
    parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: GUID(1), mType: 'SEND', mVerification: null, mMessage: '', ...end } });
    const ended = await ending(running);
    assert.equal(ended.status, status, JSON.stringify(end));
    if (message) {
      assert.match(ended.message, message instanceof RegExp ? message : new RegExp(`^${message}$`));
    }
    assert.equal(exitCodeOf(ended.status), code);
    assert.equal(events[0].event, 'offered');
  }
});

test('a received file is ok only when its checksum agreed; a mismatch fails', async (t) => {
  for (const [verification, status] of [['VERIFIED', 'ok'], ['MISMATCH', 'failed']]) {
    const { core, parvel, folder } = setup(t);
    const job = new ReceiveJob(core, { from: 'bob', into: null, once: true }, () => {});
    const running = job.run();
    parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(50), '/remote/data.bin', '4') });
    const [request] = parvel.calls.filter(([name]) => name === 'SendFileRequest');
    assert.ok(request, 'the offer was accepted');
    fs.writeFileSync(request[2], 'data');
    parvel.emit('OnTransferEnd', { peer: BOB, end: {
      mGuid: GUID(50), mType: 'RECEIVE', mReason: verification === 'VERIFIED' ? 'COMPLETE' : 'FAILED', mVerification: verification,
      mMessage: verification === 'VERIFIED' ? '' : "The file does not match its checksum!" } });
    const ended = await running;
    assert.equal(ended.status, status, verification);
    if (status === 'ok') {
      assert.deepEqual(ended.result.saved, [path.join(folder, 'downloads', 'data.bin')]);
    } else {
      assert.match(ended.message, /checksum/);
    }
  }
});

test('offers of other peers are left to the person when receive is told whom to take them from', async (t) => {
  const { core, parvel } = setup(t);
  const job = new ReceiveJob(core, { from: 'carol', into: null, once: true }, () => {});
  const running = job.run();
  parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(60), '/remote/x.bin') });
  assert.equal(parvel.calls.filter(([name]) => name === 'SendFileRequest').length, 0);
  job.cancel();
  assert.equal((await running).status, 'cancelled');
});

test('a text is ok once delivered, failed when refused, not delivered while its peer is away', async (t) => {
  const delivered = setup(t);
  let running = new TextJob(delivered.core, { to: BOB.mIp, text: 'hi', waitMs: 1000, deliverMs: 5000 }, () => {}).run();
  await settle();
  delivered.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(1), mType: 'DELIVERED' } });
  assert.equal((await running).status, 'ok');

  const refused = setup(t);
  running = new TextJob(refused.core, { to: 'bob', text: 'hi', waitMs: 1000, deliverMs: 5000 }, () => {}).run();
  await settle();
  // The queue sends it again while bob looks online; the fifth failure is the last.
  for (let attempt = 0; attempt < 5; ++attempt) {
    refused.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(1), mType: 'FAILED' } });
    refused.timers.runTimeouts();
  }
  const failed = await running;
  assert.deepEqual([failed.status, failed.message], ['failed', 'the text could not be delivered to bob']);

  const away = setup(t);
  away.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  const queued = await new TextJob(away.core, { to: 'bob', text: 'later', waitMs: 1000, deliverMs: 5000 }, () => {}).run();
  assert.equal(queued.status, 'not-delivered');
  assert.match(queued.message, /^bob is offline: the text waits in the queue/);
  assert.equal(away.parvel.calls.filter(([name]) => name === 'SendText').length, 0);

  const unknown = setup(t);
  const missing = await new TextJob(unknown.core, { to: 'carol', text: 'hi', waitMs: 50, deliverMs: 50 }, () => {}).run();
  assert.deepEqual([missing.status, missing.message], ['not-found', "no peer 'carol' was found on the network within 0.05 s"]);
});

test('a file for a peer that is offline goes out once it is back within the wait, else ends with 7 and waits in the queue', async (t) => {
  for (const back of [true, false]) {
    const { core, parvel, folder } = setup(t);
    parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
    const file = path.join(folder, 'later.txt');
    fs.writeFileSync(file, 'later');
    const events = [];
    const running = new SendJob(core, { to: 'bob', paths: [file], waitMs: 200 }, (event) => events.push(event)).run();
    await settle();
    assert.equal(parvel.calls.filter(([name]) => name === 'SendFileInfo').length, 0, 'nothing goes out while bob is away');
    assert.deepEqual(events.map((event) => event.event), ['looking']);
    if (back) {
      parvel.emit('OnPeerUpdate', { peer: BOB });
      await settle();
      assert.equal(parvel.calls.filter(([name]) => name === 'SendFileInfo').length, 1, 'the offer goes out once bob is back');
      parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: GUID(1), mType: 'SEND', mReason: 'COMPLETE', mVerification: null, mMessage: '' } });
      assert.equal((await ending(running)).status, 'ok');
      continue;
    }
    // Still away when the wait is over: its announcement goes and cannot be delivered.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(parvel.calls.filter(([name]) => name === 'SendFileInfo').length, 1);
    parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(1), mType: 'FAILED' } });
    const ended = await ending(running);
    assert.deepEqual([ended.status, ended.message], ['not-delivered', 'bob is offline: the offer waits in the queue and goes out when it is back']);
    assert.equal(exitCodeOf(ended.status), 7);
  }
});

test('an announcement that showed its peer offline goes out again once the peer is heard within the wait, and the job follows it', async (t) => {
  const { core, parvel, folder } = setup(t);
  const file = path.join(folder, 'soon.txt');
  fs.writeFileSync(file, 'soon');
  const running = new SendJob(core, { to: 'bob', paths: [file], waitMs: 2000 }, () => {}).run();
  await settle();
  // bob did not know this machine yet: the announcement was refused, and that shows him offline for a moment.
  parvel.emit('OnPeerUpdate', { peer: { ...BOB, mOnline: false } });
  parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: GUID(1), mType: 'FAILED' } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  parvel.emit('OnPeerUpdate', { peer: BOB });
  await settle();
  const announced = parvel.calls.filter(([name]) => ['SendFileInfo', 'ResendFileInfo'].includes(name));
  assert.deepEqual(announced.map(([name]) => name), ['SendFileInfo', 'ResendFileInfo']);
  parvel.emit('OnTransferEnd', { peer: BOB, end: { mGuid: GUID(1), mType: 'SEND', mReason: 'COMPLETE', mVerification: null, mMessage: '' } });
  assert.equal((await ending(running)).status, 'ok');
});
