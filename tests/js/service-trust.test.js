'use strict';
// `parvel trust` against a service, with real processes: bob's service in
// one namespace, alice's one-shot commands in another. A peer that is not
// verified is refused; once verified and trusted, its offer is saved without
// anyone answering it. Needs root.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { launcher } = require('./support.js');
const { rawClient, waitFor } = require('./service-support.js');

const skip = netns.unavailableReason() || false;

test('parvel trust: refused for a peer not verified; once verified, the peer\'s offer is accepted without asking',
  { skip, timeout: 180000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-trust-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const env = { XDG_RUNTIME_DIR: path.join(folder, 'runtime'), DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '', WAYLAND_DISPLAY: '' };
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const [aliceIp, bobIp] = pair.addresses;
    const downloads = path.join(folder, 'downloads');
    const bobData = path.join(folder, 'bob');
    const service = pair.start(1, [launcher, 'service', '--data', bobData, '--downloads', downloads, '--name', 'bob'], { env });
    let said = '';
    service.stdout.on('data', (chunk) => { said += chunk; });
    service.stderr.on('data', (chunk) => { said += chunk; });
    await waitFor(() => /control socket/.test(said), 'the service to start');
    const alice = (args) => pair.spawn(0, [launcher, ...args, '--data', path.join(folder, 'alice'), '--name', 'alice'], { env, timeoutMs: 90000 });
    const bob = (args) => pair.spawn(1, [launcher, ...args, '--data', bobData], { env, timeoutMs: 30000 });

    const hello = await alice(['text', bobIp, 'hello', '--wait', '60']);
    assert.equal(hello.code, 0, hello.stderr);
    const refused = await bob(['trust', aliceIp]);
    assert.equal(refused.code, 1);
    assert.match(refused.stderr, /alice is not verified: compare security codes with \/verify 1 first/);

    const runtime = path.join(env.XDG_RUNTIME_DIR, 'parvel');
    const control = await rawClient(path.join(runtime, fs.readdirSync(runtime).find((name) => name.endsWith('.sock'))));
    t.after(() => control.socket.destroy());
    control.send({ id: 'verify', command: 'execute', args: { line: `/verify ${aliceIp} yes` } });
    assert.equal((await control.next((line) => line.id === 'verify')).ok, true);
    const trusted = await bob(['trust', 'alice', '--max-size', '1M']);
    assert.equal(trusted.code, 0, trusted.stderr);
    assert.match(trusted.stdout, /alice is trusted: its offers up to 1\.0 MiB are accepted without asking/);

    // Nobody answers the offer: the service accepts it.
    const file = path.join(folder, 'photo.bin');
    fs.writeFileSync(file, crypto.randomBytes(200 * 1024));
    const sent = await alice(['send', file, '--to', bobIp]);
    assert.equal(sent.code, 0, sent.stderr);
    const digest = (name) => crypto.createHash('sha256').update(fs.readFileSync(name)).digest('hex');
    assert.equal(digest(path.join(downloads, 'photo.bin')), digest(file));

    const untrusted = await bob(['untrust', 'alice']);
    assert.equal(untrusted.code, 0, untrusted.stderr);
    assert.match(untrusted.stdout, /alice is no longer trusted/);
  });
