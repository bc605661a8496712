'use strict';
// The host layer through the test addon's "ParvelHostTestModule": values and
// their kinds, errors, events and posted tasks.

const test = require('node:test');
const assert = require('node:assert/strict');
const host = require('../../lib/host.js');
const { testAddonFile, collect } = require('./support.js');

const { TurboModuleRegistry } = host.install(testAddonFile);
const m = TurboModuleRegistry.getEnforcing('ParvelHostTestModule');

function typeError(message) {
  return (thrown) => thrown instanceof TypeError && thrown.message === message;
}

function error(message) {
  return (thrown) => thrown instanceof Error && !(thrown instanceof TypeError) && thrown.message === message;
}

test('the real modules are in the test addon too, and a second registration replaces the first', () => {
  assert.notEqual(TurboModuleRegistry.get('ReactNativeUtilityModule'), null);
  assert.notEqual(TurboModuleRegistry.get('ReactNativeFileSystemModule'), null);
  assert.equal(TurboModuleRegistry.getEnforcing('ParvelHostTestReplaced').Name(), 'second');
});

test('values arrive with their kind', () => {
  const cases = [
    [undefined, 'undefined'], [null, 'null'], [true, 'boolean'], [false, 'boolean'], [0, 'number'],
    [-1.5, 'number'], [NaN, 'number'], ['', 'string'], ['text', 'string'], [{}, 'object'], [[], 'object'],
    [() => 1, 'object'], [new Date(0), 'object'], [Symbol('s'), 'other'], [10n, 'other'],
  ];
  for (const [value, kind] of cases) {
    assert.equal(m.KindOf(value), kind, String(value));
  }
});

test('taking a value as another kind throws a TypeError naming both kinds', () => {
  const cases = [
    [() => m.AsBool(1), 'Value is a number, expected a boolean'],
    [() => m.AsBool(undefined), 'Value is undefined, expected a boolean'],
    [() => m.AsNumber(null), 'Value is null, expected a number'],
    [() => m.AsNumber('1'), 'Value is a string, expected a number'],
    [() => m.AsString({}), 'Value is an object, expected a string'],
    [() => m.AsString(Symbol('s')), 'Value is another kind of value, expected a string'],
    [() => m.AsObject('s'), 'Value is a string, expected an object'],
    [() => m.AsObject(false), 'Value is a boolean, expected an object'],
    [() => m.ArrayLength({ length: 2 }), 'Object is not an array'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, typeError(message), message);
  }
  const object = { a: 1 };
  assert.equal(m.AsBool(false), false);
  assert.equal(m.AsNumber(2.5), 2.5);
  assert.equal(m.AsString('x'), 'x');
  assert.equal(m.AsObject(object), object);
  const fn = () => 1;
  assert.equal(m.AsObject(fn), fn);
});

test('objects: absent properties read as undefined, set properties read back', () => {
  const proto = { inherited: 'yes' };
  const object = Object.create(proto);
  object.own = 0;
  assert.equal(m.GetProperty(object, 'own'), 0);
  assert.equal(m.GetProperty(object, 'inherited'), 'yes');
  assert.equal(m.GetProperty(object, 'absent'), undefined);
  assert.equal(m.HasProperty(object, 'inherited'), true);
  assert.equal(m.HasProperty(object, 'absent'), false);
  const nested = { deep: [1] };
  const made = m.MakeObject('key with spaces', nested);
  assert.deepEqual(made, { 'key with spaces': nested });
  assert.equal(made['key with spaces'], nested);
  assert.deepEqual(m.MakeObject('n', null), { n: null });
});

test('a JavaScript exception inside a native call comes back unchanged', () => {
  const thrown = new SyntaxError('from a getter');
  const object = { get bad() { throw thrown; } };
  assert.throws(() => m.GetProperty(object, 'bad'), (error) => error === thrown);
  const plain = { toString() { return 'x'; } };
  assert.throws(() => m.Call(() => { throw plain; }, 1), (error) => error === plain);
});

test('arrays: created with a length, filled by index, measured', () => {
  assert.deepEqual(m.MakeArray(3, 'x'), ['x', 'x', 'x']);
  assert.deepEqual(m.MakeArray(0, 1), []);
  assert.equal(m.ArrayLength([1, 2, 3]), 3);
  assert.equal(m.ArrayLength(new Array(70000)), 70000);
});

test('strings cross as UTF-8 both ways', () => {
  const cases = [
    ['', []],
    ['abc', [0x61, 0x62, 0x63]],
    ['a\0b', [0x61, 0x00, 0x62]],
    ['é€😀', [0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80]],
    // A lone surrogate has no UTF-8 form: it becomes U+FFFD.
    ['\ud800', [0xef, 0xbf, 0xbd]],
  ];
  for (const [text, bytes] of cases) {
    assert.deepEqual(m.Utf8Bytes(text), bytes, JSON.stringify(text));
  }
  for (const text of ['', 'a\0b', 'é€😀', 'x'.repeat(1 << 20)]) {
    assert.equal(m.FromUtf8Bytes(m.Utf8Bytes(text)), text);
    assert.equal(m.AsString(text), text);
  }
});

test('optional values: undefined and null are absent, absent goes out as null', () => {
  assert.equal(m.Optional(undefined), null);
  assert.equal(m.Optional(null), null);
  assert.equal(m.Optional('x'), 'x');
  assert.throws(() => m.Optional(1), typeError('Value is a number, expected a string'));
});

test('native exceptions reach JavaScript as errors', () => {
  assert.throws(() => m.ThrowJSError('refused'), error('refused'));
  assert.throws(() => m.ThrowStd('standard failure'), error('standard failure'));
  assert.throws(() => m.ThrowUnknown(), error('Unknown native exception'));
});

test('missing arguments are reported by position, after the earlier ones are converted', () => {
  assert.throws(() => m.MakeObject(), error('Expected argument in position 0 to be passed'));
  assert.throws(() => m.MakeObject('k'), error('Expected argument in position 1 to be passed'));
  assert.throws(() => m.MakeObject(5), typeError('Value is a number, expected a string'));
  assert.deepEqual(m.MakeObject('k', 1, 'ignored'), { k: 1 });
});

test('native code calls JavaScript functions with their arguments and gets the result', () => {
  const calls = [];
  const result = m.Call((...args) => { calls.push(args); return 'back'; }, 7);
  assert.equal(result, 'back');
  assert.deepEqual(calls, [[7, true]]);
});

test('an emitted event reaches every listener later, on the JavaScript thread, with one value', async () => {
  const seen = [];
  const first = m.OnEvent((event) => seen.push(['first', event]));
  const done = collect((listener) => m.OnEvent(listener), 1);
  m.Emit('hello');
  assert.deepEqual(seen, [], 'delivered inside the emitting call');
  const [event] = await done;
  first.remove();
  assert.deepEqual(event, { payload: 'hello', onJsThread: true });
  assert.equal(seen.length, 1);
  assert.equal(seen[0][1], event);
});

test('an event emitted on another thread is delivered on the JavaScript thread', async () => {
  const done = collect((listener) => m.OnEvent(listener), 1);
  m.EmitFromThread('from a thread');
  assert.deepEqual(await done, [{ payload: 'from a thread', onJsThread: true }]);
});

test('listeners get what is emitted while they are subscribed, and nothing else', async () => {
  // No listener: the event is lost, not kept for later.
  assert.equal(m.ListenerCount(), 0);
  m.Emit('lost');

  const late = [];
  const removed = [];
  const early = collect((listener) => m.OnEvent(listener), 2);
  const removedLater = m.OnEvent((event) => removed.push(event.payload));
  m.Emit('one');
  // Subscribed after the emission: does not get 'one'.
  const lateSubscription = m.OnEvent((event) => late.push(event.payload));
  // Removed before the delivery: does not get 'one'.
  removedLater.remove();
  removedLater.remove();
  m.Emit('two');
  const events = await early;
  lateSubscription.remove();
  assert.deepEqual(events.map((event) => event.payload), ['one', 'two']);
  assert.deepEqual(late, ['two']);
  assert.deepEqual(removed, []);
  assert.equal(m.ListenerCount(), 0);
});

test('a listener that removes another during a delivery keeps it from being called', async () => {
  const calls = [];
  let second = null;
  const first = m.OnEvent(() => { calls.push('first'); second.remove(); });
  second = m.OnEvent(() => calls.push('second'));
  const done = collect((listener) => m.OnEvent(listener), 1);
  m.Emit('x');
  await done;
  first.remove();
  assert.deepEqual(calls, ['first']);
});

test('a listener must be a function', () => {
  for (const value of [undefined, null, 1, 'f', {}]) {
    assert.throws(() => m.OnEvent(value), typeError('The listener must be a function'));
  }
});

test('posted tasks run later, on the JavaScript thread, in the order of posting', async () => {
  const fromHere = collect((listener) => m.OnTask(listener), 1);
  let returned = false;
  m.Post('here');
  returned = true;
  const [event] = await fromHere;
  assert.ok(returned);
  assert.deepEqual(event, { tag: 'here', index: 0, onJsThread: true });

  const count = 200;
  const fromThread = collect((listener) => m.OnTask(listener), count);
  m.PostFromThread('thread', count);
  const events = await fromThread;
  assert.deepEqual(events.map((task) => task.index), [...Array(count).keys()]);
  assert.ok(events.every((task) => task.tag === 'thread' && task.onJsThread));
});
