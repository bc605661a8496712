'use strict';
// Faces attached to one service, as real processes: bob's service in a
// network namespace, his line mode (through pipes) and his web page (a
// headless Chromium) attached to it at once, alice's one-shot commands in a
// second namespace. Needs root and Debian's chromium.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');
const { waitFor } = require('./service-support.js');
const { missingBrowser, startBrowser, IP, removeAtExit } = require('./browser.js');

const skip = netns.unavailableReason() || missingBrowser() || false;
const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// A process of bob's in his namespace, with its output kept and its input open.
function bobsProcess(t, pair, args, env) {
  const child = spawn(IP, ['netns', 'exec', pair.names[1], process.execPath, launcher, ...args],
    { env: { ...process.env, PARVEL_ADDON: addonFile, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (chunk) => { child.output += chunk; });
  child.stderr.on('data', (chunk) => { child.output += chunk; });
  child.stdin.on('error', () => {});
  child.ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  t.after(() => child.kill('SIGKILL'));
  return child;
}

test('a terminal and a page attached to one service: texts and offers show in both, and faces killed mid-transfer stop nothing',
  { skip, timeout: 300000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-faces-'));
    removeAtExit(folder);
    const env = { XDG_RUNTIME_DIR: path.join(folder, 'runtime'), DISPLAY: '', DBUS_SESSION_BUS_ADDRESS: '', WAYLAND_DISPLAY: '' };
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const bobData = ['--data', path.join(folder, 'bob')];
    const downloads = path.join(folder, 'downloads');
    const [aliceIp, bobIp] = pair.addresses;
    const alice = (args, timeoutMs = 90000) => pair.spawn(0, [launcher, ...args, '--data', path.join(folder, 'alice'), '--name', 'alice'],
      { env: { ...env, PARVEL_ADDON: addonFile }, timeoutMs });

    const outputs = () => [service, terminal, web].map((child) => child?.output ?? '').join('\n---\n');
    const until = (check, what, timeoutMs) => waitFor(check, what, timeoutMs).catch((error) => {
      throw new Error(`${error.message}\n${outputs()}`);
    });
    let terminal = null;
    let web = null;
    const service = bobsProcess(t, pair, ['service', ...bobData, '--downloads', downloads, '--name', 'bob'], env);
    await until(() => /control socket/.test(service.output), 'the service to start', 30000);
    terminal = bobsProcess(t, pair, ['--plain', ...bobData], env);
    web = bobsProcess(t, pair, ['--web', '--port', '8080', '--no-browser', ...bobData], env);
    await until(() => /Attached to the parvel service/.test(terminal.output), 'the terminal to attach');
    await until(() => /token=[0-9a-f]{64}/.test(web.output), "the page's address");
    const { browser, page } = await startBrowser(pair.names[1], folder);
    t.after(() => browser.close().catch(() => {}));
    await page.goto(/http:\/\/127\.0\.0\.1:8080\/\?token=[0-9a-f]{64}/.exec(web.output)[0]);
    const shows = (fn, arg, what, timeout = 30000) => page.waitForFunction(fn, { timeout, polling: 100 }, arg)
      .catch((error) => { throw new Error(`${what}: ${error.message}\n${outputs()}`); });

    // A text from alice shows in both faces.
    const sent = await alice(['text', bobIp, 'hello from alice', '--wait', '60']);
    assert.equal(sent.code, 0, sent.stderr);
    await until(() => terminal.output.includes('hello from alice'), 'the text in the terminal');
    await page.click(`#peers li[data-ip="${aliceIp}"]`);
    await shows((text) => [...document.querySelectorAll('#entries .entry.in .text')].some((node) => node.textContent === text),
      'hello from alice', 'the text in the page');

    // A text typed in the terminal shows in the page.
    terminal.stdin.write('/chat alice\nhi from the terminal\n');
    await shows((text) => [...document.querySelectorAll('#entries .entry.out .text')].some((node) => node.textContent === text),
      'hi from the terminal', 'the terminal\'s text in the page');

    // An offer accepted in the page: the terminal learns it was accepted.
    const small = path.join(folder, 'small.bin');
    fs.writeFileSync(small, crypto.randomBytes(64 * 1024));
    const smallSent = alice(['send', small, '--to', bobIp]);
    await until(() => /\? file 1 offered by alice/.test(terminal.output), 'the offer in the terminal');
    const offered = '#transfers .offer[data-state="offered"] button.accept:not([hidden])';
    await page.waitForSelector(offered, { timeout: 30000 });
    await page.click(offered);
    await until(() => /< file 1 accepted/.test(terminal.output), "the terminal's prompt to end");
    assert.equal((await smallSent).code, 0);
    assert.equal(digest(path.join(downloads, 'small.bin')), digest(small));

    // A slow transfer accepted, then both faces killed: the service completes it.
    execFileSync(IP, ['netns', 'exec', pair.names[0], 'tc', 'qdisc', 'add', 'dev', 'veth0', 'root', 'tbf', 'rate', '16mbit',
      'burst', '32kbit', 'latency', '400ms'], { env: plainEnvironment });
    const large = path.join(folder, 'large.bin');
    fs.writeFileSync(large, crypto.randomBytes(12 * 1024 * 1024));
    const largeSent = alice(['send', large, '--to', bobIp], 120000);
    await until(() => /\? file 2 offered by alice/.test(terminal.output), 'the second offer');
    terminal.stdin.write('/accept 2\n');
    await until(() => fs.existsSync(path.join(downloads, 'large.bin.part')) && fs.statSync(path.join(downloads, 'large.bin.part')).size > 0,
      'the download to start');
    terminal.kill('SIGKILL');
    web.kill('SIGKILL');
    const ended = await largeSent;
    assert.equal(ended.code, 0, ended.stderr);
    assert.equal(digest(path.join(downloads, 'large.bin')), digest(large));
    assert.equal(service.exitCode, null, 'the service runs on');
    assert.equal(fs.existsSync(path.join(downloads, 'large.bin.part')), false);
  });
