'use strict';
// The web face cannot be the way to starve the engine it shares a process
// with: two machines (network namespaces joined by a veth pair), alice runs
// the launcher with --web under a limit of 1024 descriptors, and on her
// machine a local program holds 1,200 connections to the page's port without
// the token, opening another whenever one is closed, while bob's engine sends
// her texts (one every quarter of a second) and her page asks for the
// conversation five times a second, each time on a new connection. Every
// text must be delivered, every question of the page answered, and alice's
// process must stay below its descriptor limit. Prints the figures: the peak
// of descriptors, the texts' delay at rest and under the flood, the page's.
// Needs root.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { addonFile, launcher, fixtures } = require('./support.js');

const DESCRIPTORS = 1024;
const FLOOD = 1200;
const TEXTS = 20;
// Between texts: the flood lasts as long as they take, some 5 s.
const GAP_MS = 250;
const PORT = 8080;

const skip = netns.unavailableReason() || false;

// JSON lines a child prints, each wait bounded.
function lines(child, name) {
  const seen = [];
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
    let end;
    while ((end = output.indexOf('\n')) !== -1) {
      const line = output.slice(0, end);
      output = output.slice(end + 1);
      try {
        seen.push(JSON.parse(line));
      } catch {
        seen.push(line);
      }
    }
  });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const closed = new Promise((resolve) => child.on('close', resolve));
  return {
    seen,
    closed,
    async waitFor(match, what, timeoutMs = 60000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = seen.find(match);
        if (found !== undefined) {
          return found;
        }
        if (Date.now() > deadline) {
          throw new Error(`${name}: no ${what} within ${timeoutMs} ms; seen:\n${seen.map(JSON.stringify).join('\n')}\n${errors}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
}

function descriptorsOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;
  }
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
  return `median ${at(0.5).toFixed(1)} ms, 90% ${at(0.9).toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms`;
}

test('a flood of connections to the page\'s port starves neither the engine nor the page', { skip, timeout: 300000 }, async (t) => {
  const pair = netns.create(2);
  t.after(() => pair.remove());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-limits-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const [aliceIp, bobIp] = pair.addresses;

  const alice = pair.start(0, [launcher, '--web', '--port', String(PORT), '--name', 'alice', '--data', path.join(folder, 'data'),
    '--downloads', path.join(folder, 'downloads')], { env: { PARVEL_ADDON: addonFile, DISPLAY: '' }, nofile: DESCRIPTORS });
  const aliceOut = lines(alice, 'alice');
  const printed = await aliceOut.waitFor((line) => /\?token=/.test(line), 'address');
  const address = /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/.exec(printed)[0];
  const pid = netns.launcherPid(pair.names[0]);
  assert.ok(pid, 'alice\'s process is found');
  assert.match(fs.readFileSync(`/proc/${pid}/limits`, 'utf8'), new RegExp(`Max open files\\s+${DESCRIPTORS}\\s+${DESCRIPTORS}`));

  const bob = pair.start(1, [launcher, '--bundle', path.join(fixtures, 'texts.jsbundle')],
    { env: { PARVEL_ADDON: addonFile, PARVEL_PEER: aliceIp, PARVEL_COUNT: String(TEXTS), PARVEL_GAP_MS: String(GAP_MS) } });
  const bobOut = lines(bob, 'bob');
  await bobOut.waitFor((line) => line.ready, 'bob finding alice', 90000);

  const page = pair.start(0, [path.join(fixtures, 'web-clients.js'), 'page', address, bobIp]);
  const pageOut = lines(page, 'page');
  await pageOut.waitFor((line) => line.poll, 'the page\'s first answer');

  // At rest: the texts' delay to compare with.
  bob.kill('SIGUSR1');
  const rest = await bobOut.waitFor((line) => line.round === 1, 'the texts at rest', 120000);
  const atRest = descriptorsOf(pid);

  let peak = 0;
  const watch = setInterval(() => { peak = Math.max(peak, descriptorsOf(pid)); }, 20);
  t.after(() => clearInterval(watch));
  const flood = pair.start(0, [path.join(fixtures, 'web-clients.js'), 'flood', String(PORT), String(FLOOD)]);
  const floodOut = lines(flood, 'flood');
  await floodOut.waitFor((line) => line.opened > DESCRIPTORS + FLOOD, 'more connections than alice has descriptors');
  const pageFrom = pageOut.seen.length;
  bob.kill('SIGUSR1');
  const flooded = await bobOut.waitFor((line) => line.round === 2, 'the texts under the flood', 240000);
  await pageOut.waitFor((line) => line.shown === 2 * TEXTS, 'every text on the page', 30000);
  const underFlood = pageOut.seen.slice(pageFrom);
  flood.kill('SIGTERM');
  const floodEnd = await floodOut.waitFor((line) => line.done, 'the flood\'s count');
  clearInterval(watch);
  page.kill('SIGTERM');

  const outcomes = flooded.texts.map((text) => text.outcome);
  assert.deepEqual(outcomes, Array(TEXTS).fill('delivered'), 'every text under the flood delivered');
  assert.deepEqual(underFlood.filter((line) => line.failed), [], 'every question of the page answered');
  const polls = underFlood.filter((line) => line.poll).map((line) => line.poll);
  assert.ok(polls.length > 0, 'the page asked under the flood');
  const texts = pageOut.seen.findLast((line) => line.texts).texts;
  assert.deepEqual(texts, [1, 2].flatMap((round) => Array.from({ length: TEXTS }, (_, index) => `round ${round} text ${index}`)));
  assert.ok(peak < DESCRIPTORS, `alice's descriptors peaked at ${peak}`);

  t.diagnostic(`alice's descriptors: ${atRest} at rest, peak ${peak} of ${DESCRIPTORS} under the flood ` +
    `(${floodEnd.opened} connections opened by the flood, ${floodEnd.closed} of them closed by alice)`);
  t.diagnostic(`text delay at rest: ${summary(rest.texts.map((text) => text.ms))}`);
  t.diagnostic(`text delay under the flood: ${summary(flooded.texts.map((text) => text.ms))}`);
  t.diagnostic(`the page's questions under the flood (${polls.length}, each on a new connection): ${summary(polls)}`);

  alice.kill('SIGINT');
  bob.kill('SIGTERM');
  await Promise.all([aliceOut.closed, bobOut.closed]);
});
