'use strict';
// "ReactNativeUtilityModule" and "ReactNativeFileSystemModule" through the
// real addon, as a bundle sees them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const host = require('../../lib/host.js');
const { addonFile, fixtures, run } = require('./support.js');

const { TurboModuleRegistry } = host.install(addonFile);
const utility = TurboModuleRegistry.getEnforcing('ReactNativeUtilityModule');
const fileSystem = TurboModuleRegistry.getEnforcing('ReactNativeFileSystemModule');

const NOTIFICATION_REFUSAL = "Use the framework's notification package instead!";
const notification = {
  id: 'n1', title: 'Title', subtitle: 'Sub', body: 'Body', context: 'ctx', tag: 'tag',
  actions: [{ title: 'Open' }, { title: 'Dismiss' }],
};

// Asserts a plain Error (a refusal or a missing argument), not a TypeError.
function error(message) {
  return (thrown) => thrown instanceof Error && !(thrown instanceof TypeError) && thrown.message === message;
}

function typeError(message) {
  return (thrown) => thrown instanceof TypeError && thrown.message === message;
}

test('the registry answers the registered modules, null or an error for others', () => {
  assert.equal(TurboModuleRegistry.get('ReactNativeUtilityModule'), utility);
  assert.equal(TurboModuleRegistry.get('ReactNativeFileSystemModule'), fileSystem);
  assert.equal(TurboModuleRegistry.get('NoSuchModule'), null);
  assert.throws(() => TurboModuleRegistry.getEnforcing('NoSuchModule'), error(
    "TurboModuleRegistry.getEnforcing(...): 'NoSuchModule' is not registered"));
  assert.throws(() => TurboModuleRegistry.get(5), typeError('The module name must be a string'));
  assert.throws(() => TurboModuleRegistry.get(), typeError('The module name must be a string'));
});

test('the modules offer exactly their methods and events', () => {
  assert.deepEqual(Object.keys(utility).sort(), [
    'BringAppInForeground', 'CancelNotification', 'DisplayNotification', 'GetIdentity', 'GetPeerCredentials', 'IsAppInForeground',
    'IsMouseButtonDown', 'OnNotificationEvent', 'Trace']);
  assert.deepEqual(Object.keys(fileSystem).sort(), [
    'GetImageSize', 'GetWindowsAppLocalFolder', 'GetWindowsKnownFolderDownloads', 'ShowInFileExplorer',
    'exists', 'file_size']);
});

test('refusing methods throw their text on every call, before any promise exists', () => {
  const cases = [
    [() => utility.IsAppInForeground(), "Listen for the 'change' events!"],
    [() => utility.IsAppInForeground('extra', 'arguments'), "Listen for the 'change' events!"],
    [() => utility.BringAppInForeground(), 'This is for windows only!'],
    [() => utility.IsMouseButtonDown('left'), "Mobiles don't have mouse buttons!"],
    [() => utility.DisplayNotification(notification), NOTIFICATION_REFUSAL],
    [() => utility.DisplayNotification({ ...notification, id: null }), NOTIFICATION_REFUSAL],
    [() => utility.DisplayNotification({ ...notification, id: undefined, actions: [] }), NOTIFICATION_REFUSAL],
    [() => utility.CancelNotification('n1'), NOTIFICATION_REFUSAL],
    [() => fileSystem.GetImageSize('picture.png'), 'Use Image.getSize(...) instead!'],
    [() => fileSystem.GetWindowsKnownFolderDownloads(), 'Get WINDOWS KnownFolderDownloads!'],
    [() => fileSystem.GetWindowsAppLocalFolder(), 'Get WINDOWS AppLocalFolder!'],
    [() => fileSystem.ShowInFileExplorer('/tmp'), 'Not implemented!'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, error(message), message);
    assert.throws(call, error(message), `${message} (again)`);
  }
});

test('arguments are checked in order: missing ones, then their kinds', () => {
  const missing = (position) => error(`Expected argument in position ${position} to be passed`);
  const cases = [
    [() => utility.Trace(), missing(0)],
    [() => utility.IsMouseButtonDown(), missing(0)],
    [() => utility.DisplayNotification(), missing(0)],
    [() => utility.CancelNotification(), missing(0)],
    [() => fileSystem.exists(), missing(0)],
    [() => fileSystem.file_size(), missing(0)],
    [() => fileSystem.GetImageSize(), missing(0)],
    [() => fileSystem.ShowInFileExplorer(), missing(0)],
    [() => utility.Trace(5), typeError('Value is a number, expected a string')],
    [() => utility.Trace(undefined), typeError('Value is undefined, expected a string')],
    [() => utility.IsMouseButtonDown(true), typeError('Value is a boolean, expected a string')],
    [() => utility.CancelNotification(null), typeError('Value is null, expected a string')],
    [() => fileSystem.exists({}), typeError('Value is an object, expected a string')],
    [() => fileSystem.file_size(1), typeError('Value is a number, expected a string')],
    [() => fileSystem.GetImageSize(2), typeError('Value is a number, expected a string')],
    [() => utility.DisplayNotification('text'), typeError('Value is a string, expected an object')],
    [() => utility.DisplayNotification({ ...notification, id: 5 }), typeError('Value is a number, expected a string')],
    [() => utility.DisplayNotification({ ...notification, title: undefined }),
      typeError('Value is undefined, expected a string')],
    [() => utility.DisplayNotification({ ...notification, tag: false }),
      typeError('Value is a boolean, expected a string')],
    [() => utility.DisplayNotification({ ...notification, actions: {} }), typeError('Object is not an array')],
    [() => utility.DisplayNotification({ ...notification, actions: [{ title: 'a' }, 'b'] }),
      typeError('Value is a string, expected an object')],
    [() => utility.DisplayNotification({ ...notification, actions: [{}] }),
      typeError('Value is undefined, expected a string')],
  ];
  for (const [call, check] of cases) {
    assert.throws(call, check);
  }
});

test('an exception thrown by JavaScript during a conversion reaches the caller unchanged', () => {
  const thrown = new RangeError('no title here');
  const object = { ...notification };
  Object.defineProperty(object, 'title', { get() { throw thrown; } });
  assert.throws(() => utility.DisplayNotification(object), (error) => error === thrown);
});

test('"exists" reports files, folders and links, and false for anything missing', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-exists-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'file.txt');
  fs.writeFileSync(file, 'data');
  fs.symlinkSync(file, path.join(folder, 'link'));
  fs.symlinkSync(path.join(folder, 'gone'), path.join(folder, 'dangling'));
  const cases = [
    [file, true],
    [folder, true],
    [path.join(folder, 'link'), true],
    [path.join(folder, 'dangling'), false],
    [path.join(folder, 'missing'), false],
    [path.join(file, 'below-a-file'), false],
    ['', false],
    // The text before the NUL names a file that exists: the answer must not be about it.
    [`${file}\0.png`, false],
  ];
  for (const [target, expected] of cases) {
    assert.equal(fileSystem.exists(target), expected, JSON.stringify(target));
  }
});

test('"file_size" answers the size as decimal text and throws the system error otherwise', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-size-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const empty = path.join(folder, 'empty');
  const small = path.join(folder, 'small');
  const large = path.join(folder, 'large');
  fs.writeFileSync(empty, '');
  fs.writeFileSync(small, 'hello');
  // Sparse, so it takes no room: larger than 32 bits can count.
  fs.closeSync(fs.openSync(large, 'w'));
  fs.truncateSync(large, 5 * 1024 ** 3 + 7);
  assert.equal(fileSystem.file_size(empty), '0');
  assert.equal(fileSystem.file_size(small), '5');
  assert.equal(fileSystem.file_size(large), '5368709127');

  const failures = [
    [path.join(folder, 'missing'), /^filesystem error: .*No such file or directory/],
    [folder, /^filesystem error: .*Is a directory/],
    [`${small}\0`, /^filesystem error: .*Invalid argument/],
  ];
  for (const [target, message] of failures) {
    assert.throws(() => fileSystem.file_size(target),
      (thrown) => thrown instanceof Error && message.test(thrown.message), JSON.stringify(target));
  }
});

test('"OnNotificationEvent" takes listeners and gives subscriptions that can be removed', () => {
  const subscription = utility.OnNotificationEvent(() => {});
  assert.equal(typeof subscription.remove, 'function');
  subscription.remove();
  subscription.remove();
  assert.throws(() => utility.OnNotificationEvent('not a function'), typeError('The listener must be a function'));
  assert.throws(() => utility.OnNotificationEvent(), typeError('The listener must be a function'));
});

test('"Trace" writes the message to the log as it is, always from the same place', async (t) => {
  const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-trace-'));
  t.after(() => fs.rmSync(temporary, { recursive: true, force: true }));
  const messages = ['braces {} and {0} stay', 'second line with % and \\ too'];
  const result = await run([path.join(fixtures, 'trace.js'), addonFile, ...messages], { env: { TMPDIR: temporary } });
  assert.equal(result.code, 0, result.stderr);

  const logs = fs.readdirSync(path.join(temporary, 'parvel')).filter((name) => name.endsWith('.log') && name !== 'crashes.log');
  assert.equal(logs.length, 1);
  const lines = fs.readFileSync(path.join(temporary, 'parvel', logs[0]), 'utf8').split('\n');
  const traced = messages.map((message) => {
    const line = lines.find((candidate) => candidate.endsWith(`: ${message}`));
    assert.ok(line, `no log line for '${message}' in\n${lines.join('\n')}`);
    const match = /^PID: (\d+) TID: \d+ (\S*NativeUtilityModule\.cpp\(\d+:\d+\)): /.exec(line);
    assert.ok(match, line);
    return match;
  });
  assert.equal(traced[0][1], String(result.stdout.trim()));
  assert.equal(traced[0][2], traced[1][2]);
});

test('"GetPeerCredentials" names the process at the other end of a local socket, and refuses what is none', async (t) => {
  const net = require('node:net');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-cred-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const server = net.createServer();
  t.after(() => server.close());
  const accepted = new Promise((resolve) => server.once('connection', resolve));
  await new Promise((resolve) => server.listen(path.join(folder, 's'), resolve));
  const client = net.connect(path.join(folder, 's'));
  t.after(() => client.destroy());
  const socket = await accepted;
  t.after(() => socket.destroy());
  assert.deepEqual(utility.GetPeerCredentials(socket._handle.fd),
    { pid: process.pid, uid: process.getuid(), gid: process.getgid() });

  const file = fs.openSync(path.join(folder, 'plain'), 'w');
  t.after(() => fs.closeSync(file));
  assert.throws(() => utility.GetPeerCredentials(file), error(`GetPeerCredentials: descriptor ${file}: Socket operation on non-socket`));
  assert.throws(() => utility.GetPeerCredentials(-1), error("GetPeerCredentials: '-1' is not a file descriptor"));
  assert.throws(() => utility.GetPeerCredentials('3'), typeError('Value is a string, expected a number'));
});

test('"GetIdentity" makes this machine\'s identity once and answers the same one after, key and all', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-identity-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const first = utility.GetIdentity(path.join(folder, 'data'));
  assert.match(first.fingerprint, /^[0-9a-f]{64}$/);
  assert.match(first.code, /^\d{5}( \d{5}){5}$/);
  assert.equal(fs.statSync(path.join(folder, 'data', 'identity.key')).mode & 0o777, 0o600);
  assert.deepEqual(utility.GetIdentity(path.join(folder, 'data')), first);
  // The key matches the certificate, whose public key is what the fingerprint names.
  const crypto = require('node:crypto');
  const certificate = new crypto.X509Certificate(first.certificatePem);
  assert.ok(certificate.checkPrivateKey(crypto.createPrivateKey(first.keyPem)));
  assert.equal(crypto.createHash('sha256').update(certificate.publicKey.export({ type: 'spki', format: 'der' })).digest('hex'),
    first.fingerprint);

  fs.mkdirSync(path.join(folder, 'broken'));
  fs.writeFileSync(path.join(folder, 'broken', 'identity.key'), 'not a key');
  assert.throws(() => utility.GetIdentity(path.join(folder, 'broken')),
    (thrown) => /^GetIdentity: .*identity\.key' does not hold a usable private key/.test(thrown.message));
  assert.equal(fs.readFileSync(path.join(folder, 'broken', 'identity.key'), 'utf8'), 'not a key');
  assert.throws(() => utility.GetIdentity(''), error('GetIdentity: no folder given'));
});
