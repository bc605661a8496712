'use strict';
// The pieces of a share without a browser: the PIN's lock-out, what a shared
// folder lists and what is refused once it changed, how uploads are named
// and what a refused or broken one leaves, the connection cap, the time
// limit, and https with this machine's identity, on loopback.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Readable } = require('node:stream');
const { ShareAccess, LOCKOUT_MS } = require('../../app/src/share/access.js');
const { FileSet } = require('../../app/src/share/fileset.js');
const { InboxWriter } = require('../../app/src/share/inbox.js');
const { startShare } = require('../../app/src/share/share.js');
const { attachment } = require('../../app/src/share/server.js');
const { parseCommand, parseSize } = require('../../app/src/cli/commands.js');

function temporary(t, prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

test('five wrong PINs lock one address out for a while; the right one clears the count', () => {
  let now = 0;
  const access = new ShareAccess({ pin: '123456', now: () => now });
  const steps = [
    ['10.0.0.2', '000000', 'wrong'], ['10.0.0.2', '000001', 'wrong'], ['10.0.0.2', ' 123456 ', 'ok'],
    ...Array.from({ length: 4 }, () => ['10.0.0.2', '999999', 'wrong']),
    ['10.0.0.2', '999999', 'locked'], ['10.0.0.2', '123456', 'locked'], ['10.0.0.3', '123456', 'ok'],
    ['10.0.0.2', 12345, 'locked'],
  ];
  for (const [address, pin, expected] of steps) {
    assert.equal(access.tryPin(address, pin).result, expected, `${address} ${pin}`);
  }
  now += LOCKOUT_MS + 1;
  assert.equal(access.tryPin('10.0.0.2', '999999').result, 'wrong');
  assert.equal(access.tryPin('10.0.0.2', '123456').result, 'ok');
  assert.ok(!access.admitted({ cookie: 'parvel-share-80=guess' }, 80));
  assert.ok(access.admitted({ cookie: `a=b; ${access.sessionCookie(80).split(';')[0]}` }, 80));
});

test('a shared folder lists its regular files only, and a file swapped after the start is not served', async (t) => {
  const folder = temporary(t, 'parvel-share-set-');
  const album = path.join(folder, 'album');
  fs.mkdirSync(path.join(album, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(album, 'a.jpg'), 'a');
  fs.writeFileSync(path.join(album, 'sub', 'b [1].jpg'), 'bb');
  fs.writeFileSync(path.join(folder, "it's *.txt"), 'ccc');
  fs.symlinkSync('/etc/passwd', path.join(album, 'passwd'));
  fs.symlinkSync('/etc', path.join(album, 'etc'));
  const { set } = FileSet.resolve([album, path.join(folder, "it's *.txt")]);
  assert.deepEqual(set.files.map((file) => [file.relative, file.size, file.folder]),
    [['album/a.jpg', 1, 0], ['album/sub/b [1].jpg', 2, 0], ["it's *.txt", 3, null]]);
  assert.deepEqual(set.zipMembers('0').map((file) => file.id), [0, 1]);
  for (const text of ['3', '-1', '01', '1e0', '../0', '']) {
    assert.equal(set.file(text), null, text);
  }
  assert.equal(FileSet.resolve([path.join(folder, 'missing')]).error.startsWith('cannot read'), true);

  const { handle, size } = await FileSet.open(set.files[0]);
  await handle.close();
  assert.equal(size, 1);
  fs.rmSync(path.join(album, 'a.jpg'));
  fs.symlinkSync('/etc/passwd', path.join(album, 'a.jpg'));
  await assert.rejects(FileSet.open(set.files[0]), { code: 'ELOOP' });
  fs.rmSync(path.join(album, 'a.jpg'));
  fs.writeFileSync(path.join(album, 'a.jpg'), 'another file');
  await assert.rejects(FileSet.open(set.files[0]), /changed since it was shared/);
});

test('uploads land under safe, free names; a refused or broken one leaves nothing behind', async (t) => {
  const folder = temporary(t, 'parvel-share-inbox-');
  const downloads = path.join(folder, 'downloads');
  let free = 1024 ** 3;
  const writer = new InboxWriter({ folder: downloads, maxSize: 1000, freeBytes: () => free });
  const upload = (name, body, size = Buffer.byteLength(body)) => writer.receive(name, size, Readable.from([Buffer.from(body)]));
  const names = [
    ['../../etc/passwd', 'passwd'], ['..\\..\\boot.ini', 'boot.ini'], ['.bashrc', 'bashrc'], ['', 'download'], ['..', 'download (1)'],
    ['a\u0000b\u202e.txt', 'ab.txt'], ['photo.jpg', 'photo.jpg'], ['photo.jpg', 'photo (1).jpg'],
  ];
  for (const [name, saved] of names) {
    assert.equal(path.relative(downloads, await upload(name, 'x')), saved, JSON.stringify(name));
  }
  // Two at once with one name take two names.
  const both = await Promise.all([upload('same.txt', 'one'), upload('same.txt', 'two')]);
  assert.deepEqual(both.map((file) => path.basename(file)).sort(), ['same (1).txt', 'same.txt']);
  // A link planted where the next name would go is passed over, never written through.
  fs.symlinkSync('/etc/shadow', path.join(downloads, 'planted.txt'));
  assert.equal(path.basename(await upload('planted.txt', 'safe')), 'planted (1).txt');
  const before = fs.readdirSync(downloads).sort();

  await assert.rejects(upload('big.bin', 'x', 1001), { status: 413, message: "'big.bin' (1001 B) is larger than this inbox takes (1000 B)" });
  free = 64 * 1024 * 1024 + 10;
  await assert.rejects(upload('full.bin', 'x'.repeat(20)), { status: 507 });
  free = 1024 ** 3;
  await assert.rejects(upload('short.bin', 'abc', 10), { status: 400, message: 'the upload ended before all of its bytes came' });
  await assert.rejects(upload('long.bin', 'abcdef', 3), { status: 400, message: 'the upload sent more than it announced' });
  const broken = new Readable({ read() {} });
  const receiving = writer.receive('broken.bin', 100, broken);
  broken.push('half');
  setImmediate(() => broken.destroy(new Error('connection reset')));
  await assert.rejects(receiving, /connection reset/);
  assert.deepEqual(fs.readdirSync(downloads).sort(), before);
  assert.equal(writer.reserved, 0);
});

test('the command line reads sizes, minutes and ports, and refuses what is not one', () => {
  const cases = [['500M', 500 * 1024 ** 2], ['2G', 2 * 1024 ** 3], ['1.5GiB', 1.5 * 1024 ** 3], ['700000', 700000], ['10kb', 10240],
    ['0', null], ['-1M', null], ['1X', null], ['M', null]];
  for (const [text, bytes] of cases) {
    assert.equal(parseSize(text), bytes, text);
  }
  const parsed = parseCommand('inbox', ['--max-size', '1G', '--minutes', '2.5', '--port', '8000', '--pin'], {}, '/home/x');
  assert.deepEqual([parsed.options.maxSize, parsed.options.minutes, parsed.options.port, parsed.options.pin], [1024 ** 3, 2.5, 8000, true]);
  for (const [args, message] of [[['--minutes', '0'], /--minutes needs/], [['--port', '70000'], /--port needs/],
    [['--max-size', 'lots'], /--max-size needs/], [['--once'], /unknown option '--once'/]]) {
    assert.match(parseCommand('inbox', args, {}, '/home/x').error, message);
  }
  assert.equal(parseCommand('share', [], {}, '/home/x').error, 'missing arguments');
});

test('a downloaded name reaches the browser whole and harmless', () => {
  assert.equal(attachment('Früh "ling".jpg'), `attachment; filename="Fr_h _ling_.jpg"; filename*=UTF-8''Fr%C3%BCh%20%22ling%22.jpg`);
  assert.equal(attachment('a\r\nSet-Cookie: x'), `attachment; filename="aSet-Cookie: x"; filename*=UTF-8''aSet-Cookie%3A%20x`);
});

test('over https with this machine\'s identity: its key is the one served; connections per address are capped; the time limit ends it',
  async (t) => {
    const host = require('../../lib/host.js');
    const { addonFile } = require('./support.js');
    const { TurboModuleRegistry } = host.install(addonFile);
    const utility = TurboModuleRegistry.getEnforcing('ReactNativeUtilityModule');
    const folder = temporary(t, 'parvel-share-https-');
    fs.writeFileSync(path.join(folder, 'a.txt'), 'over tls\n');
    const identity = () => utility.GetIdentity(path.join(folder, 'data'));
    const { server, error } = await startShare([path.join(folder, 'a.txt')], { addresses: ['127.0.0.1'], https: true, identity, minutes: 0.05 });
    assert.equal(error, undefined);
    t.after(() => server.stop());
    assert.equal(server.identity.fingerprint, identity().fingerprint);
    assert.equal(server.identity.keyPem, undefined);

    const fetched = await new Promise((resolve, reject) => {
      https.get(`${server.links[0]}file/0`, { rejectUnauthorized: false, agent: false }, (response) => {
        const served = response.socket.getPeerX509Certificate();
        let body = '';
        response.on('data', (chunk) => { body += chunk; });
        response.on('end', () => resolve({ status: response.statusCode, body, key: served.publicKey }));
      }).on('error', reject);
    });
    assert.deepEqual([fetched.status, fetched.body], [200, 'over tls\n']);
    assert.equal(crypto.createHash('sha256').update(fetched.key.export({ type: 'spki', format: 'der' })).digest('hex'), server.identity.fingerprint);

    // Twenty connections from one address: sixteen are kept.
    const sockets = await Promise.all(Array.from({ length: 20 }, () => new Promise((resolve) => {
      const socket = require('node:tls').connect({ host: '127.0.0.1', port: server.port, rejectUnauthorized: false });
      socket.on('error', () => {});
      socket.once('secureConnect', () => resolve(socket));
      socket.once('close', () => resolve(socket));
    })));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(sockets.filter((socket) => !socket.destroyed && socket.readyState === 'open').length, 16);
    sockets.forEach((socket) => socket.destroy());

    const ended = await new Promise((resolve) => server.once('end', resolve));
    assert.deepEqual(ended, { reason: 'time' });
    assert.ok(net.isIP(new URL(server.links[0]).hostname));
  });

test('a client that trickles its headers or its upload is let go at the deadline of a read', { timeout: 20000 }, async (t) => {
  const folder = temporary(t, 'parvel-share-slow-');
  let now = 0;
  const { startInbox } = require('../../app/src/share/share.js');
  const { server } = await startInbox({ addresses: ['127.0.0.1'], downloads: path.join(folder, 'downloads'), maxSize: 1 << 20 });
  t.after(() => server.stop());
  server.watch.now = () => now;
  const token = server.access.token;
  const open = (text) => new Promise((resolve) => {
    const socket = net.connect(server.port, '127.0.0.1', () => {
      socket.write(text);
      setTimeout(() => resolve(socket), 100);
    });
    socket.on('error', () => {});
  });
  const headers = await open(`GET /${token}/ HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`);
  const upload = await open(`PUT /${token}/upload?name=slow.bin HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
    `Origin: http://127.0.0.1:${server.port}\r\nContent-Length: 100000\r\n\r\nsome`);
  now += 4000;
  server.watch.sweep();
  assert.deepEqual([headers.destroyed, upload.destroyed], [false, false]);
  const closed = (socket) => new Promise((resolve) => (socket.closed ? resolve() : socket.once('close', resolve)));
  now += 2000;
  server.watch.sweep();
  await Promise.all([closed(headers), closed(upload)]);
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(fs.readdirSync(path.join(folder, 'downloads')), []);
});
