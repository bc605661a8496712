'use strict';
// The JavaScript form of the engine's records, both ways, and the event
// context that carries engine events to JavaScript: through the test addon's
// "ParvelConversionTestModule", which uses the parvel module's conversions
// and context without an engine.

const test = require('node:test');
const assert = require('node:assert/strict');
const host = require('../../lib/host.js');
const { testAddonFile, collect } = require('./support.js');

const { TurboModuleRegistry } = host.install(testAddonFile);
const m = TurboModuleRegistry.getEnforcing('ParvelConversionTestModule');

const GUID = '0123abcd-4567-89ef-fedc-ba9876543210';
const NIL = '00000000-0000-0000-0000-000000000000';

function error(message) {
  return (thrown) => thrown instanceof Error && !(thrown instanceof TypeError) && thrown.message === message;
}

function typeError(message) {
  return (thrown) => thrown instanceof TypeError && thrown.message === message;
}

const peer = { mIp: '192.168.7.2', mName: 'Desk', mOnline: true, mOs: 'WINDOWS' };
const fileInfo = {
  mGuid: GUID, mPath: '/home/me/ünï code.bin', mSize: '18446744073709551615', mTimestamp: '1700000000123',
  mChecksum: '42',
};

test('records come back with their properties in order and unchanged', () => {
  // A record from the engine also says what is known of the device; one made from JavaScript knows nothing.
  const unknownDevice = { mFingerprint: null, mAddresses: [] };
  const echoed = m.EchoPeer(peer);
  assert.deepEqual(Object.entries(echoed), Object.entries({ ...peer, ...unknownDevice }));
  assert.deepEqual(m.EchoPeer({ ...peer, mOnline: false, mOs: 'ANDRO1D', mName: '', mFingerprint: 'f'.repeat(64) }),
    { ...peer, mOnline: false, mOs: 'ANDRO1D', mName: '', ...unknownDevice });
  for (const os of ['UNKNOWN', 'WINDOWS', 'ANDRO1D', 'I', 'MAC']) {
    assert.equal(m.EchoPeer({ ...peer, mOs: os }).mOs, os);
  }

  assert.deepEqual(Object.entries(m.EchoFileInfo(fileInfo)), Object.entries(fileInfo));
  assert.deepEqual(m.EchoFileInfo({ ...fileInfo, mSize: '0', mTimestamp: '0' }),
    { ...fileInfo, mSize: '0', mTimestamp: '0' });

  const status = { mGuid: GUID, mType: 'DELIVERED' };
  assert.deepEqual(Object.entries(m.EchoStatus(status)), Object.entries(status));
  for (const type of ['UNKNOWN', 'TYPING', 'RECORDING', 'SENDING', 'SENT', 'DELIVERED', 'READ', 'FAILED', 'CLEAR', 'VERIFIED', 'MISMATCH']) {
    assert.equal(m.EchoStatus({ ...status, mType: type }).mType, type);
  }
});

test('the checksum is null when absent, whether null or missing came in', () => {
  const { mChecksum, ...withoutChecksum } = fileInfo;
  for (const given of [withoutChecksum, { ...fileInfo, mChecksum: null }, { ...fileInfo, mChecksum: undefined }]) {
    const echoed = m.EchoFileInfo(given);
    assert.equal(echoed.mChecksum, null);
    assert.deepEqual(Object.keys(echoed), ['mGuid', 'mPath', 'mSize', 'mTimestamp', 'mChecksum']);
  }
  assert.equal(m.EchoFileInfo({ ...fileInfo, mChecksum: '0' }).mChecksum, '0');
});

test('decimal strings are read as std::stoull reads base 10', () => {
  const cases = [
    ['18446744073709551615', '18446744073709551615'],
    ['007', '7'],
    ['  42', '42'],
    ['+5', '5'],
    ['12abc', '12'],
    ['\t9 10', '9'],
  ];
  for (const [given, expected] of cases) {
    assert.equal(m.EchoFileInfo({ ...fileInfo, mSize: given }).mSize, expected, JSON.stringify(given));
  }
  const failures = [
    [{ mSize: '' }, error('stoull')],
    [{ mSize: 'abc' }, error('stoull')],
    [{ mTimestamp: '18446744073709551616' }, error('stoull')],
    [{ mChecksum: 'x1' }, error('stoull')],
    [{ mSize: 5 }, typeError('Value is a number, expected a string')],
    [{ mTimestamp: undefined }, typeError('Value is undefined, expected a string')],
    [{ mChecksum: 5 }, typeError('Value is a number, expected a string')],
  ];
  for (const [change, check] of failures) {
    assert.throws(() => m.EchoFileInfo({ ...fileInfo, ...change }), check, JSON.stringify(change));
  }
});

test('GUID texts: either case, braces, dashes anywhere; anything else is refused', () => {
  const accepted = [
    [GUID, GUID],
    [GUID.toUpperCase(), GUID],
    [`{${GUID}}`, GUID],
    [`{${GUID.toUpperCase()}}`, GUID],
    [GUID.replaceAll('-', ''), GUID],
    ['0-1-2-3abcd4567-89ef-fedc-ba98-76543210', GUID],
    [NIL, NIL],
  ];
  for (const [given, expected] of accepted) {
    assert.equal(m.EchoGuid(given), expected, JSON.stringify(given));
    assert.equal(m.EchoStatus({ mGuid: given, mType: 'READ' }).mGuid, expected, JSON.stringify(given));
  }
  // A typo used to become the nil GUID, and a cancel of it silently did nothing.
  for (const given of ['', 'typo', `{${GUID}`, `${GUID}}`, GUID.slice(0, -1), `${GUID}0`, GUID.replace('a', 'g'), ` ${GUID}`]) {
    const refused = error(`The text ${JSON.stringify(given)} is not a GUID!`);
    assert.throws(() => m.EchoGuid(given), refused);
    assert.throws(() => m.EchoStatus({ mGuid: given, mType: 'READ' }), refused);
  }
  assert.throws(() => m.EchoGuid(5), typeError('Value is a number, expected a string'));
});

test('enumeration names are looked up exactly', () => {
  const cases = [
    [() => m.EchoPeer({ ...peer, mOs: '' }), error('Stringified type cannot be empty!')],
    [() => m.EchoPeer({ ...peer, mOs: 'LINUX' }), error('Invalid stringified type!')],
    [() => m.EchoPeer({ ...peer, mOs: 'windows' }), error('Invalid stringified type!')],
    [() => m.EchoPeer({ ...peer, mOs: 'ANDROID' }), error('Invalid stringified type!')],
    [() => m.EchoPeer({ ...peer, mOs: 1 }), typeError('Value is a number, expected a string')],
    [() => m.EchoStatus({ mGuid: GUID, mType: '' }), error('Stringified type cannot be empty!')],
    [() => m.EchoStatus({ mGuid: GUID, mType: 'SEEN' }), error('Invalid stringified type!')],
    [() => m.MakeProgress('SENT', 1, 2, 50, GUID), error('Invalid stringified type!')],
  ];
  for (const [call, check] of cases) {
    assert.throws(call, check);
  }
  // A value beyond the table has no name to go out with.
  assert.equal(m.MakeStatusOfValue(11).mType, 'COUNT');
  assert.throws(() => m.MakeStatusOfValue(12), (thrown) => thrown instanceof Error && /^Invalid /.test(thrown.message));
});

test('record objects are checked property by property, in order', () => {
  const cases = [
    [() => m.EchoPeer('peer'), typeError('Value is a string, expected an object')],
    [() => m.EchoPeer({}), typeError('Value is undefined, expected a string')],
    [() => m.EchoPeer({ ...peer, mIp: 1, mOs: 'LINUX' }), typeError('Value is a number, expected a string')],
    [() => m.EchoPeer({ ...peer, mOnline: 'yes', mOs: 'LINUX' }), typeError('Value is a string, expected a boolean')],
    [() => m.EchoPeer({ ...peer, mOnline: 1 }), typeError('Value is a number, expected a boolean')],
    [() => m.EchoFileInfo({ ...fileInfo, mPath: null }), typeError('Value is null, expected a string')],
    [() => m.EchoFileInfo({ ...fileInfo, mGuid: undefined, mSize: 'x' }),
      typeError('Value is undefined, expected a string')],
    [() => m.EchoStatus({ mType: 'READ' }), typeError('Value is undefined, expected a string')],
    [() => m.EchoStatus(null), typeError('Value is null, expected an object')],
  ];
  for (const [call, check] of cases) {
    assert.throws(call, check);
  }
});

test('records that only go to JavaScript refuse to come back; a text may', () => {
  const text = m.MakeText(GUID, 'hello', '1700000000123');
  const progress = m.MakeProgress('SEND', 1, 3, 100 / 3, GUID);
  const [nic] = m.MakeNICs(['10.1.2.3', '255.255.255.0', 'eth0']);
  for (const [call, value] of [[m.TakeError, m.MakeError('e')], [m.TakeProgress, progress], [m.TakeNIC, nic]]) {
    assert.throws(() => call(value), error('Indirection error!'));
    assert.throws(() => call({}), error('Indirection error!'));
  }
  // A text comes back to be sent again under its own GUID; it is checked as any record is.
  assert.doesNotThrow(() => m.TakeText(text));
  assert.throws(() => m.TakeText({ ...text, mGuid: 'typo' }), error('The text "typo" is not a GUID!'));
  assert.throws(() => m.TakeText({ ...text, mTimestamp: 'x' }), error('stoull'));
});

test('records that go to JavaScript: keys in order, numbers as numbers, 64-bit values as text', () => {
  assert.deepEqual(Object.entries(m.MakeText(GUID.toUpperCase(), 'héllo {}', '18446744073709551615')),
    [['mGuid', GUID], ['mText', 'héllo {}'], ['mTimestamp', '18446744073709551615']]);
  assert.deepEqual(Object.entries(m.MakeError('Something failed')), [['mMessage', 'Something failed'], ['mCode', '']]);
  // An error of the file protocol carries its name beside the text.
  const missing = "The file request with GUID '00000000-0000-0000-0000-000000000001' doesn't exist!";
  assert.deepEqual(m.MakeError(missing), { mMessage: missing, mCode: 'TRANSFER_UNKNOWN' });
  assert.deepEqual(Object.entries(m.MakeProgress('RECEIVE', 1048575, 3145728, 100 * 1048575 / 3145728, GUID)),
    [['mGuid', GUID], ['mType', 'RECEIVE'], ['mCurrent', 1048575], ['mTotal', 3145728],
      ['mPercentage', 100 * 1048575 / 3145728]]);
  assert.deepEqual(m.MakeNICs(['10.1.2.3', '255.255.255.0', 'eth0', '127.0.0.1', '255.0.0.0', 'lo']).map(Object.entries), [
    [['mIp', '10.1.2.3'], ['mMask', '255.255.255.0'], ['mName', 'eth0']],
    [['mIp', '127.0.0.1'], ['mMask', '255.0.0.0'], ['mName', 'lo']],
  ]);
  assert.deepEqual(m.MakeNICs([]), []);
});

test('events raised on the JavaScript thread are delivered later, never inside the raising call', async () => {
  const seen = [];
  const subscription = m.OnError((event) => seen.push(event));
  try {
    assert.equal(m.RaiseHere('first'), true);
    assert.equal(m.RaiseHere('second'), true);
    assert.deepEqual(seen, []);
    assert.equal(m.RaiseUnregistered(), false);
    const deadline = Date.now() + 10000;
    while (seen.length < 2 && Date.now() < deadline) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.deepEqual(seen, [{ error: { mMessage: 'first', mCode: '' } }, { error: { mMessage: 'second', mCode: '' } }]);
  } finally {
    subscription.remove();
  }
});

test('a burst of progress events from another thread arrives whole, in order, with the records as raised', async () => {
  const count = 20000;
  const events = collect((listener) => m.OnSendProgressFile(listener), count, 60000);
  // The raising thread finishes all its posts while this thread waits for it.
  assert.equal(m.Burst(count), count);
  const received = await events;
  assert.equal(received.length, count);
  received.forEach((event, index) => {
    assert.deepEqual(Object.keys(event), ['peer', 'progress']);
    assert.equal(event.progress.mCurrent, index);
  });
  assert.deepEqual(received[1], {
    peer: { mIp: '10.0.0.1', mName: 'burst', mOnline: true, mOs: 'I', mFingerprint: null, mAddresses: [] },
    progress: { mGuid: received[0].progress.mGuid, mType: 'SEND', mCurrent: 1, mTotal: count, mPercentage: 100 / count },
  });
});
