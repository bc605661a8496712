'use strict';
// The service's and the command line's plain parts: the bounded line reader
// of the control protocol, the desktop notifications, the commands' options
// and their JSON lines.

const test = require('node:test');
const assert = require('node:assert/strict');
const { LineReader, parseRequest } = require('../../app/src/service/protocol.js');
const { Notifier } = require('../../app/src/service/notifier.js');
const { parseCommand } = require('../../app/src/cli/commands.js');
const { Reporter } = require('../../app/src/cli/output.js');

test('the line reader hands out whole lines across chunks and skips a line past the limit, once, without holding it', () => {
  const lines = [];
  let overflows = 0;
  const reader = new LineReader({ onLine: (line) => lines.push(line), onOverflow: () => ++overflows, maxBytes: 8 });
  reader.push(Buffer.from('ab'));
  reader.push(Buffer.from('c\nde\n'));
  reader.push(Buffer.from('0123456'));
  reader.push(Buffer.from('789abcdef'));
  assert.equal(reader.held, 0, 'nothing of the long line is kept');
  reader.push(Buffer.from('ghij\nok\n'));
  reader.push(Buffer.from('\u00e9\n'));
  assert.deepEqual(lines, ['abc', 'de', 'ok', '\u00e9']);
  assert.equal(overflows, 1);
});

test('requests are checked before they run', () => {
  const cases = [
    ['[1]', { id: null, error: 'a request must be a JSON object' }],
    ['{"id":{},"command":"x"}', { id: null, command: 'x', args: {} }],
    ['{"id":"a","command":""}', { id: 'a', error: '"command" must be a text' }],
    ['{"id":1,"command":"x","args":[]}', { id: 1, error: '"args" must be an object' }],
    ['{"id":1,"v":1,"command":"peers","args":{"a":1}}', { id: 1, command: 'peers', args: { a: 1 } }],
  ];
  for (const [line, expected] of cases) {
    assert.deepEqual(parseRequest(line), expected, line);
  }
});

function notifier(env, { now = () => 0, quiet = () => false } = {}) {
  const calls = [];
  const instance = new Notifier({ env, now, quiet, run: (command, args, options) => {
    calls.push({ command, args, options });
    return { on() {}, unref() {} };
  } });
  return { instance, calls };
}

const text = (body) => ({ type: 'entry', added: true, ip: '10.0.0.2', entry: { direction: 'in', kind: 'text', text: body } });

test('a text or an offer raises a notification with the peer\'s words as visible, separate arguments', () => {
  let clock = 0;
  const { instance, calls } = notifier({ DISPLAY: ':0' }, { now: () => clock });
  const name = () => '\u001b]0;evil\u0007bob';
  instance.changed(text('--help; rm -rf ~ \u001b[2J'), name);
  clock += 1000;
  instance.changed({ type: 'offer', what: 'offered', offer: { direction: 'in', ip: '10.0.0.2', name: 'a.bin', size: 2048 } }, name);
  instance.changed({ type: 'offer', what: 'offered', offer: { direction: 'out', ip: '10.0.0.2', name: 'b', size: 1 } }, name);
  instance.changed({ ...text('own'), entry: { direction: 'out', kind: 'text', text: 'own' } }, name);
  assert.deepEqual(calls.map((call) => [call.command, ...call.args]), [
    ['notify-send', '--app-name=parvel', '--', 'parvel: \u241b]0;evil\u2407bob', '--help; rm -rf ~ \u241b[2J'],
    ['notify-send', '--app-name=parvel', '--', 'parvel: \u241b]0;evil\u2407bob', 'offers a.bin (2.0 KiB)'],
  ]);
  assert.ok(calls.every((call) => call.options.shell === undefined));
});

test('notifications: none without a desktop or with a face attached, one a second in a flood', () => {
  const name = () => 'bob';
  const headless = notifier({});
  headless.instance.changed(text('hi'), name);
  assert.equal(headless.calls.length, 0);
  const watched = notifier({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/x' }, { quiet: () => true });
  watched.instance.changed(text('hi'), name);
  assert.equal(watched.calls.length, 0);

  let clock = 0;
  const flood = notifier({ WAYLAND_DISPLAY: 'wayland-0' }, { now: () => clock });
  for (let index = 0; index < 5; ++index) {
    flood.instance.changed(text(`t${index}`), name);
    clock += 300;
  }
  assert.deepEqual(flood.calls.map((call) => call.args.at(-1)), ['t0', 't4 (and 3 more)']);
  const missing = new Notifier({ env: { DISPLAY: ':0' }, run: () => { throw new Error('ENOENT'); } });
  missing.changed(text('hi'), name);
  assert.equal(missing.failed, true);
});

test('the one-shot commands\' options', () => {
  const env = { PARVEL_DATA: '/data' };
  const ok = (name, args) => parseCommand(name, args, env, '/home/me');
  assert.deepEqual(ok('send', ['a b.txt', '--to=bob', '--json', '--wait', '2.5']).options.waitMs, 2500);
  assert.deepEqual(ok('send', ['--to', 'bob', '--', '--odd-name']).positional, ['--odd-name']);
  assert.equal(ok('receive', ['--to', '/tmp/in', '--once']).options.to, '/tmp/in');
  assert.equal(ok('text', ['bob', 'two', 'words']).positional.length, 3);
  assert.equal(ok('peers', ['-h']).help, true);
  const errors = [
    ['send', ['file'], 'send needs --to NAME|IP'],
    ['send', ['--to', 'bob'], 'missing arguments'],
    ['peers', ['extra'], "unexpected argument 'extra'"],
    ['status', ['--once'], "unknown option '--once'"],
    ['text', ['bob', 'hi', '--wait'], '--wait needs a value'],
    ['text', ['bob', 'hi', '--wait', '-1'], '--wait needs a number of seconds (at most 3600)'],
    ['receive', ['--from='], '--from needs a value'],
  ];
  for (const [name, args, error] of errors) {
    assert.equal(parseCommand(name, args, env, '/home/me').error, error, `${name} ${args.join(' ')}`);
  }
});

test('JSON lines of one turn go out in one write, in order, and all before the command\'s last line', async () => {
  const writes = [];
  const output = { write: (text) => writes.push(text) };
  const reporter = new Reporter({ json: true, output, errors: { write() {}, isTTY: false } });
  reporter.event({ event: 'offered', n: 1 });
  reporter.event({ event: 'file-done', n: 2 });
  assert.deepEqual(writes, [], 'nothing is written within the turn');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(writes, ['{"event":"offered","n":1}\n{"event":"file-done","n":2}\n']);
  reporter.event({ event: 'file-done', n: 3 });
  reporter.end('receive', { status: 'ok', message: null, result: null }, () => []);
  assert.deepEqual(writes.slice(1), ['{"event":"file-done","n":3}\n', '{"event":"end","status":"ok","message":null,"result":null}\n']);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(writes.length, 3, 'the turn\'s own flush finds nothing left');
});
