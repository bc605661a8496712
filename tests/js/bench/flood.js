#!/usr/bin/env node
'use strict';
// How the messenger copes with a flood of texts: one machine (a network
// namespace) sends 3,000 texts as fast as its engine takes them to another,
// where the messenger runs in the line mode behind pipes. Prints how long a
// command takes to be answered before and during the flood (the ratio is the
// figure to watch), how long the texts took to arrive, and the receiving
// process's memory before and after. Needs root (namespaces) and the addon.
//   node tests/js/bench/flood.js [COUNT] [RECEIVER_BUNDLE | --screen]
// (RECEIVER_BUNDLE: another build of the application to compare with;
// --screen: the full-screen face in a tmux terminal instead, asked through
// keys and read back from the screen, which adds the polling's delay.)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const netns = require('../netns.js');
const { addonFile, launcher, fixtures } = require('../support.js');
const { createTerminals } = require('../terminals.js');

const count = Number(process.argv[2] || 3000);
const fullScreen = process.argv[3] === '--screen';
const receiverBundle = process.argv[3] && !fullScreen ? ['--bundle', path.resolve(process.argv[3])] : ['--plain'];

function rssMiB(pid) {
  // The node process inside `ip netns exec` is the launcher's child.
  try {
    const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    const target = children.length > 0 ? children[0] : pid;
    const status = fs.readFileSync(`/proc/${target}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  } catch {
    return NaN;
  }
}

function rssOf(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return NaN;
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
}

async function screenMain(pair, folder) {
  const terminals = createTerminals(`parvel-flood-${process.pid}`);
  process.on('exit', () => terminals.close());
  terminals.open('R', pair.names[1], ['--data', path.join(folder, 'data'), '--downloads', path.join(folder, 'downloads'),
    '--name', 'receiver', '--no-bell'], { columns: 120, rows: 40 });
  const sender = spawn('ip', ['netns', 'exec', pair.names[0], process.execPath, launcher, '--bundle',
    path.join(fixtures, 'flood.jsbundle')], { env: { ...process.env, PARVEL_ADDON: addonFile, PARVEL_PEER: pair.addresses[1],
    PARVEL_COUNT: String(count) }, stdio: ['ignore', 'pipe', 'inherit'] });
  let senderOutput = '';
  sender.stdout.on('data', (chunk) => { senderOutput += chunk; });
  await terminals.waitFor('R', /● 1 /, { timeoutMs: 90000, history: false });
  terminals.type('R', '/chat 1');
  await terminals.waitFor('R', /10\.232\.0\.1\) · online/, { history: false });
  const ask = async () => {
    const start = process.hrtime.bigint();
    terminals.type('R', '/peers');
    await terminals.waitFor('R', /Peers \(Esc closes\)/, { timeoutMs: 180000, history: false, pollMs: 5 });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    terminals.keys('R', 'Escape');
    await terminals.waitFor('R', /alice|· online/, { history: false, pollMs: 5 });
    return ms;
  };
  const quiet = [];
  for (let index = 0; index < 10; ++index) {
    quiet.push(await ask());
  }
  const pid = netns.launcherPid(pair.names[1]);
  const rssBefore = rssOf(pid);
  const floodStart = Date.now();
  sender.kill('SIGUSR1');
  const during = [];
  while (!/finished/.test(senderOutput) && Date.now() - floodStart < 180000) {
    during.push(await ask());
  }
  const floodMs = Date.now() - floodStart;
  const rssAfter = rssOf(pid);
  if (process.env.FLOOD_DEBUG) {
    console.log(terminals.screen('R', { history: false }));
  }
  terminals.type('R', '/quit');
  await terminals.exitOf('R', 30000);
  console.log(`full screen, texts: ${count} sent and acknowledged in ${(floodMs / 1000).toFixed(1)} s ` +
    `(${senderOutput.trim().split('\n').at(-1)})`);
  console.log(`a command answered on the screen: ${median(quiet).toFixed(1)} ms quiet (median of ${quiet.length}); during the flood ` +
    `median ${median(during).toFixed(1)} ms, worst ${Math.max(...during).toFixed(1)} ms (${during.length} asked); ` +
    `worst/quiet median = ${(Math.max(...during) / median(quiet)).toFixed(1)}`);
  console.log(`receiver memory: ${rssBefore.toFixed(1)} MiB before, ${rssAfter.toFixed(1)} MiB after (${(rssAfter / rssBefore).toFixed(2)}x)`);
  sender.kill('SIGKILL');
  process.exit(0);
}

async function main() {
  const reason = netns.unavailableReason();
  if (reason) {
    console.error(`flood: ${reason}`);
    process.exit(2);
  }
  const pair = netns.create(2);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-flood-'));
  const cleanup = () => {
    pair.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  process.on('exit', cleanup);
  if (fullScreen) {
    await screenMain(pair, folder);
    return;
  }
  const env = { ...process.env, PARVEL_ADDON: addonFile };
  const receiver = spawn('ip', ['netns', 'exec', pair.names[1], process.execPath, launcher, ...receiverBundle,
    '--data', path.join(folder, 'data'), '--downloads', path.join(folder, 'downloads'), '--name', 'receiver'],
  { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let output = '';
  let waiting = null;
  receiver.stdout.on('data', (chunk) => {
    output += chunk;
    if (waiting && waiting.pattern.test(output.slice(waiting.from))) {
      const done = waiting;
      waiting = null;
      done.resolve();
    }
  });
  const waitFor = (pattern, timeoutMs = 90000, from = 0) => new Promise((resolve, reject) => {
    if (pattern.test(output.slice(from))) {
      resolve();
      return;
    }
    const timer = setTimeout(() => reject(new Error(`no ${pattern} in time:\n${output.slice(-2000)}`)), timeoutMs);
    waiting = { pattern, from, resolve: () => { clearTimeout(timer); resolve(); } };
  });
  // One command, answered: /peers prints this machine's line.
  const ask = async () => {
    const from = output.length;
    const start = process.hrtime.bigint();
    receiver.stdin.write('/peers\n');
    await waitFor(/This machine: receiver/, 180000, from);
    return Number(process.hrtime.bigint() - start) / 1e6;
  };

  await waitFor(/This machine: receiver/);
  const sender = spawn('ip', ['netns', 'exec', pair.names[0], process.execPath, launcher, '--bundle',
    path.join(fixtures, 'flood.jsbundle')], { env: { ...env, PARVEL_PEER: pair.addresses[1], PARVEL_COUNT: String(count) },
    stdio: ['ignore', 'pipe', 'inherit'] });
  let senderOutput = '';
  sender.stdout.on('data', (chunk) => { senderOutput += chunk; });
  await waitFor(/\+ peer 1: /);
  // The conversation is open, as a person reading it would have it: every
  // text shown is read, and a READ goes back for it.
  if (process.env.FLOOD_OPEN_CHAT !== '0') {
    receiver.stdin.write('/chat 1\n');
    await waitFor(/--- chat with /);
  }

  const quiet = [];
  for (let index = 0; index < 20; ++index) {
    quiet.push(await ask());
  }
  const rssBefore = rssMiB(receiver.pid);
  const floodStart = Date.now();
  sender.kill('SIGUSR1');
  const during = [];
  const shown = () => (output.match(/ flood \d+ /g) ?? []).length;
  let arrived = 0;
  let lastChange = Date.now();
  let floodMs = 0;
  // Until every text is shown, or none came for 10 s.
  while (arrived < count && Date.now() - lastChange < 10000 && Date.now() - floodStart < 180000) {
    during.push(await ask());
    await new Promise((resolve) => setTimeout(resolve, 50));
    if (shown() !== arrived) {
      arrived = shown();
      lastChange = Date.now();
      floodMs = lastChange - floodStart;
    }
  }
  const rssAfter = rssMiB(receiver.pid);
  if (process.env.FLOOD_PROFILE) {
    const child = fs.readFileSync(`/proc/${receiver.pid}/task/${receiver.pid}/children`, 'utf8').trim();
    process.kill(Number(child), 'SIGUSR2');
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
  const ended = new Promise((resolve) => receiver.on('close', resolve));
  receiver.stdin.write('/quit\n');
  await waitFor(/parvel stopped\./, 30000);
  await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 10000))]);
  const history = fs.statSync(path.join(folder, 'data', 'history')).size;

  console.log(`texts: ${count} sent, ${arrived} shown by the receiver in ${(floodMs / 1000).toFixed(1)} s`);
  console.log(`a command answered: ${median(quiet).toFixed(1)} ms quiet (median of ${quiet.length}); during the flood ` +
    `median ${median(during).toFixed(1)} ms, worst ${Math.max(...during).toFixed(1)} ms (${during.length} asked); ` +
    `worst/quiet median = ${(Math.max(...during) / median(quiet)).toFixed(1)}`);
  console.log(`receiver memory: ${rssBefore.toFixed(1)} MiB before, ${rssAfter.toFixed(1)} MiB after ` +
    `(${(rssAfter / rssBefore).toFixed(2)}x); history file ${(history / 1024).toFixed(0)} KiB`);
  console.log(`sender: ${senderOutput.trim().split('\n').at(-1)}`);
  sender.kill('SIGKILL');
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
