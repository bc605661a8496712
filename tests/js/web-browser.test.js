'use strict';
// The web interface in a real browser: two machines (network namespaces
// joined by a veth pair), the launcher with --web on each, and a headless
// Chromium started inside each namespace, driven over its debugging pipe.
// Needs root and Debian's chromium. With PARVEL_WEB_SCREENSHOTS=DIR the
// pictures of the README are written there.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');
const { missingBrowser, startBrowser, IP, removeAtExit } = require('./browser.js');

const EVIL_NAME = '<img src=x onerror=alert(1)>';
const EVIL_TEXT = '<script>window.pwned = 1</script><b>bold</b> & <i onmouseover="alert(2)">x</i>';

const skip = netns.unavailableReason() || missingBrowser() || false;

// Chromium and ip get no sanitizer runtime (the asan flavour preloads one into node).
const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// A small PNG of one colour, made here.
function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) {
      c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    }
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = require('node:zlib').deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// Starts the launcher with --web in namespace `index`; resolves with the
// address it prints.
function startParvel(pair, index, folder, name) {
  const child = pair.start(index, [launcher, '--web', '--port', '8080', '--name', name,
    '--data', path.join(folder, 'data'), '--downloads', path.join(folder, 'downloads')], { env: { PARVEL_ADDON: addonFile, DISPLAY: '' } });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} printed no address:\n${output}`)), 30000);
    const look = () => {
      const found = /http:\/\/127\.0\.0\.1:8080\/\?token=[0-9a-f]{64}/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    };
    child.stdout.on('data', look);
    exited.then(() => reject(new Error(`${name} ended:\n${output}`)));
  });
  return { child, address, exited, output: () => output };
}

test('two browsers, two machines: chat with read marks, a file picked and accepted, names and texts shown literally',
  { skip, timeout: 300000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-browser-'));
    removeAtExit(folder);
    const shots = process.env.PARVEL_WEB_SCREENSHOTS;

    const alice = startParvel(pair, 0, path.join(folder, 'alice'), 'alice');
    const bob = startParvel(pair, 1, path.join(folder, 'bob'), EVIL_NAME);
    const a = await startBrowser(pair.names[0], folder);
    t.after(() => a.browser.close().catch(() => {}));
    const b = await startBrowser(pair.names[1], folder);
    t.after(() => b.browser.close().catch(() => {}));

    // What the page showed when a wait failed goes into the error (and a picture into the temporary folder).
    const waitIn = async (side, what, work, timeout = 30000) => {
      try {
        return await work(timeout);
      } catch (error) {
        const picture = path.join(os.tmpdir(), `parvel-web-failure-${side.name}-${process.pid}.png`);
        await side.page.screenshot({ path: picture }).catch(() => {});
        const text = await side.page.evaluate(() => document.body.innerText).catch(() => '?');
        throw new Error(`${side.name}: ${what}: ${error.message}\n(picture: ${picture})\n${text}\n${side.parvel.output()}`);
      }
    };
    a.name = 'alice';
    a.parvel = alice;
    b.name = 'bob';
    b.parvel = bob;
    const waitFor = (side, selector, what, timeout) => waitIn(side, what, (ms) => side.page.waitForSelector(selector, { timeout: ms }), timeout);
    const waitUntil = (side, fn, arg, what, timeout) => waitIn(side, what,
      (ms) => side.page.waitForFunction(fn, { timeout: ms, polling: 100 }, arg), timeout);

    await a.page.goto(await alice.address);
    await b.page.goto(await bob.address);
    assert.equal(new URL(a.page.url()).search, '', 'the token leaves the address bar');

    // Each finds the other (a first test that fails waits for the engine's check once a minute).
    const bobIp = pair.addresses[1];
    const aliceIp = pair.addresses[0];
    await waitFor(a, `#peers li[data-ip="${bobIp}"][data-online="true"]`, 'bob appears online', 90000);
    await waitFor(b, `#peers li[data-ip="${aliceIp}"][data-online="true"]`, 'alice appears online', 90000);
    assert.equal(await a.page.$eval(`#peers li[data-ip="${bobIp}"] .name`, (node) => node.textContent), EVIL_NAME);

    // A text from alice: delivered, and read only once bob's page shows it.
    await a.page.click(`#peers li[data-ip="${bobIp}"]`);
    await a.page.type('#text', 'hello bob');
    await a.page.keyboard.press('Enter');
    const mark = (status) => `#entries .entry.out[data-status="${status}"]`;
    await waitFor(a, mark('DELIVERED'), 'the text is delivered');
    await waitUntil(b, (ip) => document.querySelector(`#peers li[data-ip="${ip}"] .unread`)?.textContent === '1', aliceIp,
      'one unread on bob\'s side');
    // Bob's page has it but does not show it: still not read a moment later.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await a.page.$eval('#entries .entry.out', (node) => node.dataset.status), 'DELIVERED');
    await b.page.click(`#peers li[data-ip="${aliceIp}"]`);
    await waitUntil(b, () => [...document.querySelectorAll('#entries .entry.in .text')].some((node) => node.textContent === 'hello bob'),
      null, 'bob sees the text');
    await waitFor(a, mark('READ'), 'the text is read once shown');
    assert.equal(await a.page.$eval(mark('READ'), (node) => node.querySelector('.mark').textContent), '✓✓ read');
    await waitUntil(b, (ip) => document.querySelector(`#peers li[data-ip="${ip}"] .unread`)?.hidden === true, aliceIp, 'no longer unread');

    // HTML from bob is text on alice's page, and nothing of it runs.
    await b.page.type('#text', EVIL_TEXT);
    await b.page.keyboard.press('Enter');
    await waitUntil(a, (text) => [...document.querySelectorAll('#entries .entry.in .text')].some((node) => node.textContent === text),
      EVIL_TEXT, 'the HTML text arrives as text');
    await waitFor(b, `#entries .entry.out[data-status="READ"]`, 'alice\'s open chat reads it');
    const injected = await a.page.evaluate(() => ({
      pwned: window.pwned ?? null,
      elements: document.querySelectorAll('#entries script, #entries b, #entries i, #peers img, img[src="x"]').length,
      name: document.querySelector('#chat-title').textContent,
    }));
    assert.deepEqual(injected, { pwned: null, elements: 0, name: `${EVIL_NAME} (${bobIp}) · online` });

    // Bob renames his machine; alice's page follows.
    await b.page.type('#rename-input', 'bob');
    await b.page.click('#rename-form button');
    await waitUntil(b, () => document.querySelector('#self-name').textContent === 'bob', null, 'bob\'s page shows the new name');
    await waitUntil(a, (ip) => document.querySelector(`#peers li[data-ip="${ip}"] .name`).textContent === 'bob', bobIp,
      'alice\'s page shows bob\'s new name', 30000);

    // Two files picked in alice's page: one offer, accepted on bob's, bars to 100 %, the bytes identical.
    const outbox = path.join(folder, 'outbox');
    fs.mkdirSync(outbox);
    const photo = path.join(outbox, 'sunset.png');
    fs.writeFileSync(photo, png(160, 100, [236, 120, 48]));
    const data = path.join(outbox, 'measurements.bin');
    fs.writeFileSync(data, crypto.randomBytes(8 * 1024 * 1024));
    // Slow enough that the bar is seen on its way.
    execFileSync(IP, ['netns', 'exec', pair.names[0], 'tc', 'qdisc', 'add', 'dev', 'veth0', 'root', 'tbf', 'rate', '6mbit',
      'burst', '32kbit', 'latency', '400ms'], { env: plainEnvironment });
    const pick = await a.page.$('#pick');
    await pick.uploadFile(photo, data);
    const offered = '#transfers .offer[data-state="offered"]';
    await waitFor(b, `${offered} button.accept:not([hidden])`, 'the offer reaches bob', 30000);
    assert.equal(await b.page.$eval(`${offered} .offer-name`, (node) => node.textContent), '2 files');
    await b.page.click(`${offered} button.accept`);
    const percents = new Set();
    await waitIn(b, 'the bar moves', async (ms) => {
      const deadline = Date.now() + ms;
      while (Date.now() < deadline) {
        const figure = await b.page.$eval('#transfers .offer .percent', (node) => node.textContent).catch(() => '');
        const value = Number.parseInt(figure, 10);
        if (value > 0 && value < 100) {
          percents.add(value);
          if (shots && value >= 20 && !fs.existsSync(path.join(shots, 'web-transfer.png'))) {
            await a.page.screenshot({ path: path.join(shots, 'web-transfer.png') });
          }
        }
        if (value === 100) {
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      throw new Error('the transfer did not end');
    }, 90000);
    assert.ok(percents.size >= 1, 'a figure between 0 and 100 % was shown');
    for (const side of [a, b]) {
      await waitFor(side, '#transfers .offer[data-state="done"]', 'done on both ends', 30000);
      assert.equal(await side.page.$eval('#transfers .offer .percent', (node) => node.textContent), '100%');
      assert.equal(await side.page.$eval('#transfers .offer .fill', (node) => node.style.width), '100%');
    }
    const downloads = path.join(folder, 'bob', 'downloads');
    assert.equal(digest(path.join(downloads, 'measurements.bin')), digest(data));
    assert.equal(digest(path.join(downloads, 'sunset.png')), digest(photo));
    // The picture shows in bob's conversation, from the file he received.
    await waitUntil(b, () => [...document.querySelectorAll('#entries img.preview')].some((image) => image.complete && image.naturalWidth === 160),
      null, 'the received picture is shown inline');
    // Alice's staged copies are gone once sent.
    await waitIn(a, 'the staged copies are removed', async (ms) => {
      const deadline = Date.now() + ms;
      while (fs.readdirSync(path.join(folder, 'alice', 'data', 'staging')).length > 0) {
        if (Date.now() > deadline) {
          throw new Error(String(fs.readdirSync(path.join(folder, 'alice', 'data', 'staging'))));
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }, 10000);
    if (shots) {
      await b.page.screenshot({ path: path.join(shots, 'web-received.png') });
    }

    // A page loaded again starts from the whole state; what arrives then counts as unread until shown.
    await a.page.reload();
    await waitFor(a, '#transfers .offer[data-state="done"]', 'the transfer is there after a reload');
    await b.page.type('#text', 'got them, thanks');
    await b.page.keyboard.press('Enter');
    await waitUntil(a, (ip) => document.querySelector(`#peers li[data-ip="${ip}"] .unread`)?.textContent === '1', bobIp,
      'the new text is unread on alice\'s side');
    // Delivered; read as well once alice's page, which shows the conversation, reports it seen (150 ms later, and
    // its READ after 300 ms without incoming texts): either may be showing by now.
    assert.ok(['DELIVERED', 'READ'].includes(await b.page.$$eval('#entries .entry.out', (nodes) => nodes.at(-1).dataset.status)));
    if (shots) {
      await a.page.screenshot({ path: path.join(shots, 'web-peers.png') });
    }
    assert.deepEqual([a.seen, b.seen], [{ dialogs: [], errors: [] }, { dialogs: [], errors: [] }], 'no script of a peer ran, no page error');

    // Ctrl-C ends it as the terminal application ends.
    for (const side of [alice, bob]) {
      side.child.kill('SIGINT');
      const { code } = await side.exited;
      assert.equal(code, 0, side.output());
      assert.match(side.output(), /parvel stopped\./);
    }
    await waitUntil(a, () => document.querySelector('#connection').textContent !== '', null, 'the page says parvel is gone');
  });
