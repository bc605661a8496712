'use strict';
// The conversation history over the real storage module: writes gathered
// and flushed, memory bounded, and a damaged database kept aside with
// everything that can be recovered from it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../../lib/host.js');
const { addonFile } = require('./support.js');
const { History, ENTRY_LIMIT } = require('../../app/src/core/history.js');
const { advances } = require('../../app/src/core/states.js');

const { TurboModuleRegistry } = host.install(addonFile);
const storage = TurboModuleRegistry.getEnforcing('ReactNativeStorageModule');

function temporaryFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-history-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Timers that run only when told to, and a storage that counts its writes.
function manualTimers() {
  const pending = new Set();
  return {
    setTimeout(callback, delay) {
      const timer = { callback, delay };
      pending.add(timer);
      return timer;
    },
    clearTimeout(timer) {
      pending.delete(timer);
    },
    runAll() {
      for (const timer of [...pending]) {
        pending.delete(timer);
        timer.callback();
      }
    },
    get count() {
      return pending.size;
    },
    get delays() {
      return [...pending].map((timer) => timer.delay);
    },
  };
}

function countingStorage() {
  const counted = { writes: 0 };
  for (const name of ['createDatabase', 'removeDatabase', 'getItem']) {
    counted[name] = (...args) => storage[name](...args);
  }
  counted.setItem = (...args) => {
    ++counted.writes;
    storage.setItem(...args);
  };
  return counted;
}

const text = (guid, words, direction = 'in') => ({ guid, direction, kind: 'text', text: words, timestamp: 1, name: 'bob', status: 'DELIVERED' });

test('delivery states only move forward; FAILED ends any state but READ, and only an arrival follows it', () => {
  const cases = [['SENDING', 'SENT', true], ['SENT', 'SENDING', false], ['DELIVERED', 'READ', true], ['READ', 'DELIVERED', false],
    ['SENT', 'FAILED', true], ['READ', 'FAILED', false], ['FAILED', 'FAILED', false], ['SENT', 'TYPING', false],
    [undefined, 'SENT', true], ['QUEUED', 'SENDING', true], ['FAILED', 'SENT', false], ['FAILED', 'DELIVERED', true]];
  for (const [from, to, expected] of cases) {
    assert.equal(advances(from, to), expected, `${from} -> ${to}`);
  }
});

test('changes are written together after a delay, or at once by flush, and read back by the next run', (t) => {
  const folder = temporaryFolder(t);
  const timers = manualTimers();
  const counted = countingStorage();
  const history = new History({ storage: counted, folder, fs, timers });
  for (let index = 0; index < 300; ++index) {
    history.append('10.0.0.2', text(`g${index}`, `text ${index}`));
  }
  history.append('10.0.0.3', text('h1', 'other'));
  assert.equal(history.setStatus('10.0.0.2', 'g1', 'READ').status, 'READ');
  assert.equal(history.setStatus('10.0.0.2', 'g1', 'SENT'), null);
  assert.equal(counted.writes, 0, 'nothing written while texts arrive');
  assert.equal(timers.count, 1, 'one write pending');
  timers.runAll();
  assert.equal(counted.writes, 3, 'two conversations and their list, once each');
  history.saveDownloads([{ guid: 'd1', path: '/dl/x' }]);
  history.flush();
  assert.equal(counted.writes, 4);
  assert.equal(timers.count, 0);

  const again = new History({ storage, folder, fs, timers });
  assert.equal(again.conversation('10.0.0.2').length, 300);
  assert.equal(again.find('10.0.0.2', 'g1').status, 'READ');
  assert.deepEqual(again.conversations().sort(), ['10.0.0.2', '10.0.0.3']);
  assert.deepEqual(again.downloads(), [{ guid: 'd1', path: '/dl/x' }]);
  assert.equal(again.damage, null);
});

test('lists are made when written, and a write that takes long spaces out the next ones', (t) => {
  const timers = manualTimers();
  let now = 0;
  let made = 0;
  const slow = countingStorage();
  const setItem = slow.setItem;
  slow.setItem = (...args) => {
    now += 200;
    setItem(...args);
  };
  const history = new History({ storage: slow, folder: temporaryFolder(t), fs, timers, now: () => now });
  for (let index = 0; index < 100; ++index) {
    history.saveDownloads(() => {
      ++made;
      return [{ guid: `d${index}`, path: '/dl/x' }];
    });
  }
  assert.equal(made, 0, 'nothing made before the write');
  assert.deepEqual(timers.delays, [500]);
  timers.runAll();
  assert.equal(made, 1, 'made once, for the write');
  assert.deepEqual(history.downloads(), [{ guid: 'd99', path: '/dl/x' }], 'as the last change left it');
  history.saveOffers(() => []);
  assert.deepEqual(timers.delays, [2000], 'ten times the 200 ms the last write took');
  slow.setItem = setItem;
  timers.runAll();
  history.saveOffers(() => []);
  assert.deepEqual(timers.delays, [500], 'quick writes again: the usual delay');
});

test('a conversation keeps its newest entries within a bound of count and of text', (t) => {
  const history = new History({ storage, folder: temporaryFolder(t), fs, timers: manualTimers() });
  for (let index = 0; index < ENTRY_LIMIT + 500; ++index) {
    history.append('10.0.0.2', text(`g${index}`, 'x'));
  }
  const kept = history.conversation('10.0.0.2');
  assert.equal(kept.length, ENTRY_LIMIT);
  assert.equal(kept[0].guid, 'g500');
  assert.equal(history.find('10.0.0.2', 'g0'), null);
  const big = 'y'.repeat(1024 * 1024);
  for (let index = 0; index < 10; ++index) {
    history.append('10.0.0.4', text(`b${index}`, big));
  }
  const large = history.conversation('10.0.0.4');
  assert.ok(large.length <= 4 && large.at(-1).guid === 'b9', `${large.length} kept`);
});

// Three conversations written by the storage module, then one byte damaged.
function damagedDatabase(t, damage) {
  const folder = temporaryFolder(t);
  const first = new History({ storage, folder, fs, timers: manualTimers() });
  for (const [ip, name] of [['10.0.0.2', 'anna'], ['10.0.0.3', 'bert'], ['10.0.0.4', 'carl']]) {
    for (let index = 0; index < 5; ++index) {
      first.append(ip, text(`${name}${index}`, `${name} says ${index}`));
    }
  }
  first.flush();
  const file = path.join(folder, 'history');
  const bytes = fs.readFileSync(file);
  damage(bytes, bytes.indexOf(Buffer.from('bert says 2')), bytes);
  fs.writeFileSync(file, bytes);
  return { folder, file, bytes };
}

test('a damaged history is kept aside before anything is rewritten, and what is undamaged is kept', async (t) => {
  const cases = [
    // A byte inside one text of one conversation: only that text is lost.
    ['a byte inside a text', (bytes, at) => { bytes[at + 2] = 0x22; }, { anna: 5, bert: 4, carl: 5 }],
    // The count of items: every item is still there.
    ['the item count', (bytes) => { bytes[0] = 0x21; }, { anna: 5, bert: 5, carl: 5 }],
  ];
  for (const [what, damage, expected] of cases) {
    await t.test(what, (t2) => {
      const { folder, file, bytes } = damagedDatabase(t2, damage);
      const history = new History({ storage, folder, fs, timers: manualTimers(), now: () => Date.UTC(2026, 0, 2, 3, 4, 5) });
      assert.ok(history.damage, 'the damage is reported');
      assert.match(path.basename(history.damage.copy), /^history\.damaged-\d{8}-\d{6}$/);
      assert.ok(fs.readFileSync(history.damage.copy).equals(bytes), 'the copy holds the damaged file as it was');
      const counts = Object.fromEntries([['anna', '10.0.0.2'], ['bert', '10.0.0.3'], ['carl', '10.0.0.4']]
        .map(([name, ip]) => [name, history.conversation(ip).filter((entry) => entry.text.startsWith(name)).length]));
      assert.deepEqual(counts, expected);
      assert.equal(history.damage.conversations, 3);
      // The next run finds a whole database.
      const next = new History({ storage, folder, fs, timers: manualTimers() });
      assert.equal(next.damage, null);
      assert.equal(next.conversation('10.0.0.4').length, 5);
      assert.ok(fs.existsSync(file));
    });
  }
  // A length that claims more than the file holds: the storage module's own
  // lenient loading would let it swallow the conversations after it.
  await t.test('a length prefix', (t2) => {
    const { folder } = damagedDatabase(t2, (bytes) => {
      const key = bytes.indexOf(Buffer.from('chat:10.0.0.3'));
      const value = key + 'chat:10.0.0.3'.length;
      bytes[value] = 0x3f;
    });
    const history = new History({ storage, folder, fs, timers: manualTimers() });
    assert.ok(history.damage);
    assert.equal(history.conversation('10.0.0.2').length, 5);
    assert.equal(history.conversation('10.0.0.4').length, 5);
    assert.ok(history.conversation('10.0.0.3').every((entry) => entry.text.startsWith('bert')));
  });
});

test('a peer keeps its number across restarts, whatever order the peers are heard in', (t) => {
  const { Core } = require('../../app/src/core/core.js');
  const { fakeParvel, realStorage, manualTimers } = require('./app-fakes.js');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-numbers-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const run = (order) => {
    const parvel = fakeParvel();
    const core = new Core({ parvel, storage: realStorage(), timers: manualTimers(), now: () => 1000,
      options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null } });
    core.start();
    for (const ip of order) {
      parvel.emit('OnPeerAdd', { peer: { mIp: ip, mName: `at ${ip}`, mOnline: true, mOs: 'UNKNOWN' } });
    }
    const numbers = Object.fromEntries(core.peers.all().map((peer) => [peer.ip, peer.index]));
    const listed = core.peers.all().map((peer) => peer.index);
    const second = core.peers.find('2').peer?.ip;
    core.stop();
    return { numbers, listed, second };
  };
  const first = run(['10.0.0.1', '10.0.0.2', '10.0.0.3']);
  const later = run(['10.0.0.3', '10.0.0.4', '10.0.0.1']);
  assert.deepEqual(first.numbers, { '10.0.0.1': 1, '10.0.0.2': 2, '10.0.0.3': 3 });
  assert.deepEqual(later.numbers, { '10.0.0.1': 1, '10.0.0.3': 3, '10.0.0.4': 4 });
  assert.deepEqual(later.listed, [1, 3, 4]);
  assert.equal(later.second, undefined);
});
