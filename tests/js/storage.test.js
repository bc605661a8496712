'use strict';
// "ReactNativeStorageModule" through the real addon: the calls, the bytes of
// the database files, and the names it refuses.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../../lib/host.js');
const { addonFile, fixtures, run } = require('./support.js');

const { TurboModuleRegistry } = host.install(addonFile);
const storage = TurboModuleRegistry.getEnforcing('ReactNativeStorageModule');

function error(message) {
  return (thrown) => thrown instanceof Error && !(thrown instanceof TypeError) && thrown.message === message;
}

function typeError(message) {
  return (thrown) => thrown instanceof TypeError && thrown.message === message;
}

function temporaryFolder(t, prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// The size prefix of the byte encoding: 1 to 7 bytes, big-endian, the byte
// count in the top three bits of the first one.
function sizePrefix(value) {
  let length = 1;
  while (length < 7 && value >= 2 ** (8 * length - 3)) {
    ++length;
  }
  const bytes = [];
  for (let index = 0, rest = value; index < length; ++index, rest = Math.floor(rest / 256)) {
    bytes.unshift(rest % 256);
  }
  bytes[0] |= length << 5;
  return Buffer.from(bytes);
}

function encodedString(text) {
  const bytes = Buffer.from(text, 'utf8');
  return Buffer.concat([sizePrefix(bytes.length), bytes]);
}

// Items in the given order; the module writes them in an order of its own.
function databaseBytes(items) {
  return Buffer.concat([sizePrefix(items.length), ...items.flatMap(([key, value]) =>
    [encodedString(key), encodedString(value)])]);
}

// Reads a database file back into [key, value] pairs, checking that every
// byte belongs to the encoding.
function readDatabase(file) {
  const bytes = fs.readFileSync(file);
  let position = 0;
  const readSize = () => {
    const length = bytes[position] >> 5;
    let value = bytes[position] & 0x1f;
    for (let index = 1; index < length; ++index) {
      value = value * 256 + bytes[position + index];
    }
    position += length;
    return value;
  };
  const readString = () => {
    const length = readSize();
    const text = bytes.subarray(position, position + length).toString('utf8');
    position += length;
    return text;
  };
  const count = readSize();
  const items = [];
  for (let index = 0; index < count; ++index) {
    items.push([readString(), readString()]);
  }
  assert.equal(position, bytes.length, 'bytes after the last item');
  return items.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

test('the module offers exactly its five methods', () => {
  assert.deepEqual(Object.keys(storage).sort(),
    ['createDatabase', 'getItem', 'removeDatabase', 'removeItem', 'setItem']);
});

test('arguments are checked in order: missing ones, then their kinds', () => {
  const missing = (position) => error(`Expected argument in position ${position} to be passed`);
  const cases = [
    [() => storage.createDatabase(), missing(0)],
    [() => storage.createDatabase('/tmp'), missing(1)],
    [() => storage.removeDatabase(), missing(0)],
    [() => storage.getItem('db'), missing(1)],
    [() => storage.setItem('db', 'key'), missing(2)],
    [() => storage.removeItem(), missing(0)],
    [() => storage.createDatabase(1, 'db'), typeError('Value is a number, expected a string')],
    [() => storage.getItem('db', null), typeError('Value is null, expected a string')],
    [() => storage.setItem('db', 'key', {}), typeError('Value is an object, expected a string')],
    [() => storage.removeItem('db', undefined), typeError('Value is undefined, expected a string')],
  ];
  for (const [call, check] of cases) {
    assert.throws(call, check);
  }
});

test('the file holds the count and every key and value, byte for byte', (t) => {
  const folder = temporaryFolder(t, 'parvel-storage-');
  const file = path.join(folder, 'bytes');
  storage.createDatabase(folder, 'bytes');
  assert.equal(fs.existsSync(file), false, 'registering writes nothing');

  storage.setItem('bytes', 'k', 'v');
  assert.deepEqual(fs.readFileSync(file), Buffer.from([0x21, 0x21, 0x6b, 0x21, 0x76]));

  // Setting an existing key replaces its value; the count stays one.
  const long = 'x'.repeat(32);
  storage.setItem('bytes', 'k', long);
  assert.deepEqual(fs.readFileSync(file), Buffer.concat([Buffer.from([0x21, 0x21, 0x6b, 0x40, 0x20]), Buffer.from(long)]));

  const wide = 'y'.repeat(300);
  storage.setItem('bytes', 'ключ', '値');
  storage.setItem('bytes', 'empty', '');
  storage.setItem('bytes', '', wide);
  assert.deepEqual(readDatabase(file), [['', wide], ['empty', ''], ['k', long], ['ключ', '値']]);
  assert.ok(fs.readFileSync(file).includes(Buffer.from([0x41, 0x2c])), 'a 300-byte value has the prefix 41 2C');
  assert.equal(fs.readFileSync(file)[0], 0x24);

  for (const key of ['k', 'ключ', 'empty', '', 'never set']) {
    storage.removeItem('bytes', key);
  }
  assert.deepEqual(fs.readFileSync(file), Buffer.from([0x20]), 'an empty database is the single byte 0x20');
  assert.deepEqual(fs.readdirSync(folder), ['bytes'], 'no temporary file stays behind');
});

test('values come back as set; absent keys and unregistered databases give null', (t) => {
  const folder = temporaryFolder(t, 'parvel-storage-');
  storage.createDatabase(folder, 'values');
  assert.equal(storage.getItem('values', 'missing'), null);
  storage.setItem('values', 'a', 'first');
  storage.setItem('values', 'a', 'second');
  assert.equal(storage.getItem('values', 'a'), 'second');
  storage.removeItem('values', 'a');
  assert.equal(storage.getItem('values', 'a'), null);

  assert.equal(storage.getItem('never registered', 'a'), null);
  storage.setItem('never registered', 'a', 'b');
  storage.removeItem('never registered', 'a');
  storage.removeDatabase('never registered');
  assert.equal(storage.getItem('never registered', 'a'), null);
  assert.deepEqual(fs.readdirSync(folder), ['values']);
});

test('registering reads the file: again in the same run, and files written elsewhere', (t) => {
  const folder = temporaryFolder(t, 'parvel-storage-');
  storage.createDatabase(folder, 'reread');
  storage.setItem('reread', 'key', 'written');
  storage.createDatabase(folder, 'reread');
  assert.equal(storage.getItem('reread', 'key'), 'written');

  const file = path.join(folder, 'prepared');
  fs.writeFileSync(file, databaseBytes([['one', '1'], ['two', '2'], ['one', 'again']]));
  storage.createDatabase(folder, 'prepared');
  assert.equal(storage.getItem('prepared', 'one'), 'again');
  assert.equal(storage.getItem('prepared', 'two'), '2');

  // A file that ends early gives what it holds; an empty one an empty database.
  fs.writeFileSync(file, Buffer.concat([sizePrefix(1000), encodedString('only'), encodedString('this')]));
  storage.createDatabase(folder, 'prepared');
  assert.equal(storage.getItem('prepared', 'only'), 'this');
  assert.equal(storage.getItem('prepared', 'two'), null);
  fs.writeFileSync(file, '');
  storage.createDatabase(folder, 'prepared');
  assert.equal(storage.getItem('prepared', 'only'), null);

  // No file to read: the database keeps what it holds.
  fs.rmSync(file);
  storage.setItem('prepared', 'kept', 'yes');
  fs.rmSync(file);
  storage.createDatabase(folder, 'prepared');
  assert.equal(storage.getItem('prepared', 'kept'), 'yes');
});

test('removing a database deletes its file; registered again it starts empty', (t) => {
  const folder = temporaryFolder(t, 'parvel-storage-');
  storage.createDatabase(folder, 'removed');
  storage.setItem('removed', 'key', 'value');
  storage.removeDatabase('removed');
  assert.deepEqual(fs.readdirSync(folder), []);
  assert.equal(storage.getItem('removed', 'key'), null);
  storage.createDatabase(folder, 'removed');
  assert.equal(storage.getItem('removed', 'key'), null);
  storage.removeDatabase('removed');
  storage.removeDatabase('removed');
});

test('a name that is not a plain file name is refused and nothing is written', (t) => {
  const parent = temporaryFolder(t, 'parvel-storage-');
  const folder = path.join(parent, 'databases');
  fs.mkdirSync(folder);
  fs.mkdirSync(path.join(folder, 'a'));
  const refusals = [
    ['', 'Database name "" is not a plain file name!'],
    ['.', 'Database name "." is not a plain file name!'],
    ['..', 'Database name ".." is not a plain file name!'],
    ['../escaped', 'Database name "../escaped" is not a plain file name!'],
    ['a/b', 'Database name "a/b" is not a plain file name!'],
    [path.join(parent, 'absolute'), `Database name "${path.join(parent, 'absolute')}" is not a plain file name!`],
    ['cut\0off', 'Database name "cut\\x00off" is not a plain file name!'],
  ];
  for (const [name, message] of refusals) {
    assert.throws(() => storage.createDatabase(folder, name), error(message), JSON.stringify(name));
    storage.setItem(name, 'key', 'value');
    assert.equal(storage.getItem(name, 'key'), null);
  }
  assert.throws(() => storage.createDatabase(`${folder}\0/x`, 'db'),
    error(`Database folder "${folder}\\x00/x" holds a NUL character!`));
  assert.deepEqual(fs.readdirSync(parent), ['databases']);
  assert.deepEqual(fs.readdirSync(folder), ['a']);
  assert.deepEqual(fs.readdirSync(path.join(folder, 'a')), []);

  // Names that merely look odd are plain file names.
  for (const name of ['..hidden', 'with space', 'ünïcode', '...']) {
    storage.createDatabase(folder, name);
    storage.setItem(name, 'key', name);
    assert.equal(storage.getItem(name, 'key'), name);
  }
  assert.deepEqual(fs.readdirSync(folder).sort(), ['...', '..hidden', 'a', 'with space', 'ünïcode']);
});

function storageLog(temporary) {
  const logs = fs.readdirSync(path.join(temporary, 'parvel')).filter((name) => name.endsWith('.log') && name !== 'crashes.log');
  assert.equal(logs.length, 1);
  return fs.readFileSync(path.join(temporary, 'parvel', logs[0]), 'utf8').split('\n').filter(Boolean);
}

test('calls on an unregistered database log one line each and change nothing', async (t) => {
  const temporary = temporaryFolder(t, 'parvel-storage-log-');
  const calls = [['getItem', 'ghost', 'k'], ['setItem', 'ghost', 'k', 'v'], ['removeItem', 'ghost', 'k']];
  const result = await run([path.join(fixtures, 'storage-calls.js'), addonFile, JSON.stringify(calls)],
    { env: { TMPDIR: temporary } });
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [{ value: null }, { value: null }, { value: null }]);
  const lines = storageLog(temporary).filter((line) => line.endsWith(": Database 'ghost' is not valid!"));
  assert.equal(lines.length, 3, storageLog(temporary).join('\n'));
});

test('a write that fails leaves the old file whole, logs the failure and keeps no partial file', async (t) => {
  const temporary = temporaryFolder(t, 'parvel-storage-limit-');
  const folder = path.join(temporary, 'databases');
  fs.mkdirSync(folder);
  const big = 'z'.repeat(64 * 1024);
  const calls = [
    ['createDatabase', folder, 'db'],
    ['setItem', 'db', 'small', 'kept'],
    ['setItem', 'db', 'big', big],
    ['getItem', 'db', 'small'],
    ['removeItem', 'db', 'big'],
  ];
  // Files may grow to 16 KiB in this process: the big value cannot be written.
  const script = `ulimit -f 16; exec "$0" "$@"`;
  const result = await new Promise((resolve, reject) => {
    const child = spawn('bash', ['-c', script, process.execPath, path.join(fixtures, 'storage-calls.js'), addonFile,
      JSON.stringify(calls)], { env: { ...process.env, TMPDIR: temporary }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('storage child did not end')); }, 30000);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout).map((entry) => ('error' in entry ? entry.error : entry.value)),
    [null, null, null, 'kept', null]);
  assert.deepEqual(readDatabase(path.join(folder, 'db')), [['small', 'kept']]);
  assert.deepEqual(fs.readdirSync(folder), ['db']);
  const failures = storageLog(temporary).filter((line) =>
    line.endsWith(": Failed to write database 'db' because 'File too large'!"));
  assert.equal(failures.length, 1, storageLog(temporary).join('\n'));
});
