'use strict';
// `parvel service` and the one-shot commands as scripts use them: a service
// in one network namespace (bob), the commands with engines of their own in
// the other (alice), real processes throughout. Needs root.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, spawnSync } = require('node:child_process');
const { promisify } = require('node:util');
const netns = require('./netns.js');
const { launcher } = require('./support.js');
const { rawClient, waitFor } = require('./service-support.js');

const execFileAsync = promisify(execFile);
const skip = netns.unavailableReason() || false;
const EXIT = { ok: 0, usage: 2, notFound: 3, declined: 4, cancelled: 5, alreadyRunning: 8 };

let pair;
let folder;
let env;
let service;
const data = (who) => path.join(folder, who, 'data');

function startService() {
  const child = pair.start(1, [launcher, 'service', '--data', data('b'), '--downloads', path.join(folder, 'b', 'downloads'),
    '--name', 'bob'], { env });
  child.output = '';
  child.stdout.on('data', (chunk) => { child.output += chunk; });
  child.stderr.on('data', (chunk) => { child.output += chunk; });
  return child;
}

function socketOf() {
  const runtime = path.join(env.XDG_RUNTIME_DIR, 'parvel');
  const names = fs.existsSync(runtime) ? fs.readdirSync(runtime).filter((name) => name.endsWith('.sock')) : [];
  return names.length === 1 ? path.join(runtime, names[0]) : null;
}

// alice's commands run with an engine of their own; bob's go through the service.
const alice = (args, timeoutMs = 60000) => pair.spawn(0, [launcher, ...args, '--data', data('a'), '--name', 'alice'],
  { env, timeoutMs });
const bob = (args, timeoutMs = 60000) => pair.spawn(1, [launcher, ...args, '--data', data('b')], { env, timeoutMs });

test.describe('the service and the command line', { skip }, () => {
  test.before(async () => {
    pair = netns.create(2);
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-service-'));
    env = { XDG_RUNTIME_DIR: path.join(folder, 'runtime'), DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '', WAYLAND_DISPLAY: '' };
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    service = startService();
    await waitFor(() => /control socket/.test(service.output), 'the service to start');
  });
  test.after(() => {
    pair?.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  test('the control socket is the user\'s alone, one service runs per data folder, another uid is refused', async (t) => {
    const socketPath = socketOf();
    assert.equal(fs.statSync(path.dirname(socketPath)).mode & 0o777, 0o700);
    assert.equal(fs.statSync(socketPath).mode & 0o777, 0o600);

    const second = await pair.spawn(1, [launcher, 'service', '--data', data('b')], { env, timeoutMs: 20000 });
    assert.equal(second.code, EXIT.alreadyRunning, second.stderr);
    assert.match(second.stderr, /^parvel: a service already runs for the data folder .*\n$/);

    const probe = `const s = require('net').connect(${JSON.stringify(socketPath)});
      s.on('error', (e) => { console.log(e.code); }); s.on('data', (d) => { process.stdout.write(d); s.destroy(); });`;
    const asNobody = () => spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', probe],
      { encoding: 'utf8', timeout: 10000 });
    assert.equal(asNobody().stdout.trim(), 'EACCES', 'the folder keeps other users out');
    // With the folders and the socket opened up by mistake, the uid check still refuses.
    const folders = [folder, env.XDG_RUNTIME_DIR, path.dirname(socketPath)];
    folders.forEach((each) => fs.chmodSync(each, 0o711));
    fs.chmodSync(socketPath, 0o666);
    t.after(() => {
      folders.forEach((each) => fs.chmodSync(each, 0o700));
      fs.chmodSync(socketPath, 0o600);
    });
    const refused = JSON.parse(asNobody().stdout);
    assert.equal(refused.ok, false);
    assert.equal(refused.code, 'refused');
    assert.match(refused.error, /^refused a client of uid 65534 \(pid \d+\): this service serves uid 0 only$/);
    await waitFor(() => /refused a client of uid 65534/.test(service.output), 'the refusal in the service\'s output', 5000);
    const status = await bob(['status', '--json']);
    assert.equal(status.code, EXIT.ok, status.stderr);
  });

  test('a client that sends garbage, a huge line or vanishes gets answers and leaves the service serving', async () => {
    const client = await rawClient(socketOf());
    assert.equal((await client.next()).type, 'hello');
    client.send('this is not json\n');
    assert.deepEqual(await client.next(), { v: 1, type: 'result', id: null, ok: false, error: 'the line is not valid JSON', code: 'bad-request' });
    client.send(`{"id":1,"command":"status","pad":"${'x'.repeat(300 * 1024)}"}\n`);
    assert.match((await client.next()).error, /too long/);
    const cases = [
      [{ id: 2, command: 'nonsense' }, /^unknown command 'nonsense'/],
      [{ id: 3, v: 2, command: 'status' }, /^protocol version 2 is not spoken here/],
      [{ id: 4, command: 'send', args: { to: 'bob', paths: ['relative.txt'] } }, /must be absolute/],
      [{ id: 5, command: 'text', args: { to: 'bob' } }, /^"text" must be a text$/],
    ];
    for (const [request, error] of cases) {
      client.send(request);
      const answer = await client.next((line) => line.id === request.id);
      assert.equal(answer.ok, false);
      assert.match(answer.error, error);
    }
    client.send({ id: 6, command: 'status' });
    const status = await client.next((line) => line.id === 6);
    assert.equal(status.ok, true);
    assert.equal(status.result.result.name, 'bob');

    // Gone in the middle of a line and of a subscription.
    client.send({ id: 7, command: 'subscribe' });
    await client.next((line) => line.id === 7);
    client.send('{"id":8,"comm');
    client.socket.destroy();
    const after = await bob(['peers', '--json']);
    assert.equal(after.code, EXIT.ok, after.stderr);
  });

  test('alice sends a file and a text with no service of her own; bob receives through his service', async () => {
    const watcher = await rawClient(socketOf());
    watcher.send({ id: 1, command: 'subscribe' });
    await watcher.next((line) => line.id === 1);
    const contents = crypto.randomBytes(3 * 1024 * 1024 + 11);
    const offered = path.join(folder, 'a', 'photo.bin');
    fs.mkdirSync(path.dirname(offered), { recursive: true });
    fs.writeFileSync(offered, contents);
    const into = path.join(folder, 'b', 'into');
    const receiving = bob(['receive', '--once', '--from', 'alice', '--to', into]);

    const text = await alice(['text', 'bob', 'hello', 'bob']);
    assert.equal(text.code, EXIT.ok, text.stderr);
    assert.equal(text.stdout, '');
    const entry = await watcher.next((line) => line.type === 'change' && line.change.type === 'entry' && line.change.entry.direction === 'in');
    assert.equal(entry.change.entry.text, 'hello bob');

    const sent = await alice(['send', offered, '--to', 'bob', '--json']);
    assert.equal(sent.code, EXIT.ok, sent.stderr);
    const events = sent.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual([events.at(-1).event, events.at(-1).status, events.at(-1).result.state], ['end', 'ok', 'done']);
    assert.ok(events.some((event) => event.event === 'offered'));

    const received = await receiving;
    assert.equal(received.code, EXIT.ok, received.stderr);
    assert.equal(received.stdout, `${path.join(into, 'photo.bin')}\n`);
    assert.ok(contents.equals(fs.readFileSync(path.join(into, 'photo.bin'))), 'the file arrived byte for byte');
    watcher.socket.destroy();
  });

  test('bash completes commands, options and the peer names the service knows', () => {
    const complete = (...words) => spawnSync('bash', ['-c', `source "$1"; COMP_WORDS=("\${@:2}"); COMP_CWORD=$(($# - 2)); _parvel;
      printf '%s\\n' "\${COMPREPLY[@]}"`, 'complete', path.join(__dirname, '..', '..', 'dist', 'parvel.bash-completion'), ...words], {
      encoding: 'utf8', timeout: 20000,
      env: { ...process.env, ...env, PARVEL_DATA: data('b'), PATH: `${path.dirname(launcher)}:${process.env.PATH}` },
    }).stdout.trim().split('\n');
    assert.deepEqual(complete('parvel', 'se'), ['service', 'send']);
    assert.deepEqual(complete('parvel', 'receive', '--o'), ['--once']);
    assert.deepEqual(complete('parvel', 'send', '--to', 'al'), ['alice']);
    assert.deepEqual(complete('parvel', 'text', ''), ['alice']);
  });

  test('failures have their own exit codes and one line each', async () => {
    const usage = [
      [['send', '/etc/hostname'], /^parvel send: send needs --to NAME\|IP\n/],
      [['text', 'bob'], /^parvel text: missing arguments\n/],
      [['peers', '--frobnicate'], /^parvel peers: unknown option '--frobnicate'\n/],
      [['receive', '--wait', 'soon'], /^parvel receive: --wait needs a number of seconds/],
    ];
    for (const [args, message] of usage) {
      const result = await bob(args);
      assert.equal(result.code, EXIT.usage, args.join(' '));
      assert.match(result.stderr, message);
    }

    const missing = await alice(['text', 'nobody', 'hi', '--wait', '1']);
    assert.equal(missing.code, EXIT.notFound, missing.stderr);
    assert.equal(missing.stderr, "parvel text: no peer 'nobody' was found on the network within 1 s\n");

    // Bob's face (here: a client of the socket) declines the offer.
    const face = await rawClient(socketOf());
    face.send({ id: 1, command: 'subscribe', args: { face: true } });
    await face.next((line) => line.id === 1);
    const file = path.join(folder, 'a', 'unwanted.txt');
    fs.writeFileSync(file, 'no thanks');
    const sending = alice(['send', file, '--to', 'bob']);
    const offer = await face.next((line) => line.type === 'change' && line.change.type === 'offer' && line.change.what === 'offered' &&
      line.change.offer.direction === 'in', 60000);
    face.send({ id: 2, command: 'execute', args: { line: `/decline ${offer.change.offer.id}` } });
    assert.equal((await face.next((line) => line.id === 2)).ok, true);
    const declined = await sending;
    assert.equal(declined.code, EXIT.declined, declined.stderr);
    assert.equal(declined.stderr, 'parvel send: declined by bob\n');
    face.socket.destroy();
  });

  test('a shell script receives one file with parvel receive --once and no service, and tells an interruption by the exit code', async () => {
    const script = path.join(__dirname, 'fixtures', 'receive-one.sh');
    const into = path.join(folder, 'a', 'scripted');
    const runScript = () => execFileAsync('ip', ['netns', 'exec', pair.names[0], 'sh', script, 'bob', into, data('a')], {
      env: { ...process.env, ...env, PATH: `${path.dirname(launcher)}:${process.env.PATH}` }, timeout: 60000,
    });
    const watcher = await rawClient(socketOf());
    watcher.send({ id: 1, command: 'subscribe' });
    await watcher.next((line) => line.id === 1);
    const aliceOnline = () => watcher.next((line) => line.type === 'change' && line.change.type === 'peer' &&
      line.change.peer.ip === pair.addresses[0] && line.change.peer.online, 60000);

    const contents = crypto.randomBytes(300 * 1024);
    const offered = path.join(folder, 'b', 'for the script.bin');
    fs.writeFileSync(offered, contents);
    const received = runScript();
    await aliceOnline();
    const sent = await bob(['send', offered, '--to', pair.addresses[0]]);
    assert.equal(sent.code, EXIT.ok, sent.stderr);
    const digest = crypto.createHash('sha256').update(contents).digest('hex');
    assert.deepEqual(await received, { stdout: `saved for the script.bin: ${digest}\n`, stderr: '' });

    // Interrupted while it waits: the script learns it from the exit code alone.
    const interrupted = runScript();
    await aliceOnline();
    process.kill(Number(netns.launcherPid(pair.names[0])), 'SIGINT');
    assert.deepEqual(await interrupted, { stdout: `nothing saved: parvel receive ended with ${EXIT.cancelled}\n`,
      stderr: 'parvel receive: interrupted\n' });
    watcher.socket.destroy();
  });

  test('bob sends through his service to alice, who receives once with no service; the service stops within 2 s', async () => {
    const into = path.join(folder, 'a', 'received');
    const receiving = alice(['receive', '--once', '--to', into, '--json']);
    const contents = crypto.randomBytes(700 * 1024);
    const offered = path.join(folder, 'b', 'report.pdf');
    fs.writeFileSync(offered, contents);
    const sent = await bob(['send', offered, '--to', pair.addresses[0]]);
    assert.equal(sent.code, EXIT.ok, sent.stderr);
    assert.match(sent.stdout, /^sent report\.pdf \(700 KiB\)\n$/);
    const received = await receiving;
    assert.equal(received.code, EXIT.ok, received.stderr);
    const end = JSON.parse(received.stdout.trim().split('\n').at(-1));
    assert.deepEqual(end.result.saved, [path.join(into, 'report.pdf')]);
    assert.equal(end.result.files[0].verification, 'verified');
    assert.ok(contents.equals(fs.readFileSync(path.join(into, 'report.pdf'))));

    // A service killed outright leaves its socket behind; the next one takes its place.
    service.kill('SIGKILL');
    await new Promise((resolve) => service.once('close', resolve));
    assert.ok(socketOf(), 'the dead service\'s socket is still there');
    service = startService();
    await waitFor(() => /control socket/.test(service.output), 'the service to start again');
    // A peer is online, so the stop says goodbye to it.
    const watcher = await rawClient(socketOf());
    watcher.send({ id: 1, command: 'subscribe' });
    await watcher.next((line) => line.id === 1);
    const listening = alice(['receive', '--once']);
    await watcher.next((line) => line.type === 'change' && line.change.type === 'peer' && line.change.peer.online, 60000);
    const started = Date.now();
    service.kill('SIGTERM');
    const code = await new Promise((resolve) => service.once('close', resolve));
    const took = Date.now() - started;
    assert.equal(code, 0, service.output);
    assert.ok(took < 2000, `the service took ${took} ms to stop`);
    assert.match(service.output, /stopped \(SIGTERM\)/);
    assert.equal(socketOf(), null, 'the socket is gone');
    const launcherPid = netns.launcherPid(pair.names[0]);
    process.kill(Number(launcherPid), 'SIGINT');
    const interrupted = await listening;
    assert.equal(interrupted.code, EXIT.cancelled, interrupted.stderr);
  });
});
