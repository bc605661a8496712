'use strict';
// Sharing by link from the web page, in a real browser: the launcher with
// --web in one namespace, Chromium there starts a share of typed paths and
// shows the link with its QR code; a second namespace downloads from the link
// and the page shows the download as it happened. Needs root and chromium.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');
const { missingBrowser, startBrowser } = require('./browser.js');

const skip = netns.unavailableReason() || missingBrowser() || false;

// Fetches a link from another namespace: the status and the body's sha256.
const FETCH = `fetch(process.argv[1]).then(async (r) => { const body = Buffer.from(await r.arrayBuffer());
  console.log(JSON.stringify({ status: r.status, sha: require('node:crypto').createHash('sha256').update(body).digest('hex') })); })`;

test('the page shares typed paths by link, shows the link and its QR code, and the download from another machine',
  { skip, timeout: 180000 }, async (t) => {
    const pair = netns.create(2);
    t.after(() => pair.remove());
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-share-page-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const photo = path.join(folder, 'beach photo.jpg');
    fs.writeFileSync(photo, crypto.randomBytes(200000));

    const child = pair.start(0, [launcher, '--web', '--port', '8080', '--name', 'sharer', '--data', path.join(folder, 'data'),
      '--downloads', path.join(folder, 'downloads')], { env: { PARVEL_ADDON: addonFile, DISPLAY: '' } });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    t.after(() => child.kill('SIGTERM'));
    let address = null;
    for (let tries = 0; tries < 300 && !address; ++tries) {
      address = /http:\/\/127\.0\.0\.1:8080\/\?token=[0-9a-f]{64}/.exec(output)?.[0];
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(address, `no address printed:\n${output}`);

    const { browser, page, seen } = await startBrowser(pair.names[0], folder);
    t.after(() => browser.close().catch(() => {}));
    await page.goto(address);
    await page.type('#share-paths', `"${photo}"`);
    await page.click('#share-start');
    await page.waitForSelector('.share-card.share .share-link', { timeout: 30000 });
    const link = await page.$eval('.share-card.share .share-link', (node) => node.textContent);
    assert.match(link, new RegExp(`^http://${pair.addresses[0].replace(/\./g, '\\.')}:\\d+/[A-Za-z0-9_-]{22,}/$`));
    await page.waitForFunction(() => document.querySelector('.share-qr')?.naturalWidth > 0, { timeout: 10000, polling: 100 });
    assert.match(await page.$eval('.share-card.share', (node) => node.textContent), /Plain HTTP/);

    const fetched = await pair.spawn(1, ['-e', FETCH, `${link}file/0`]);
    const expected = crypto.createHash('sha256').update(fs.readFileSync(photo)).digest('hex');
    assert.deepEqual(JSON.parse(fetched.stdout), { status: 200, sha: expected });
    await page.waitForFunction((who) => [...document.querySelectorAll('.share-transfer.done')]
      .some((line) => line.textContent.startsWith(`${who} ↓ beach photo.jpg done`)), { timeout: 10000, polling: 100 }, pair.addresses[1]);

    await page.click('.share-card.share .share-stop');
    await page.waitForFunction(() => !document.querySelector('.share-card.share'), { timeout: 10000, polling: 100 });
    assert.equal(JSON.parse((await pair.spawn(1, ['-e', `${FETCH}.catch(() => console.log('{"status":0}'))`, `${link}file/0`])).stdout).status, 0);

    // Files picked in the page are shared from the copy parvel keeps while the link is open.
    const picked = path.join(folder, 'picked.txt');
    fs.writeFileSync(picked, 'picked in the page\n');
    await (await page.$('#share-pick')).uploadFile(picked);
    await page.waitForSelector('.share-card.share .share-link', { timeout: 30000 });
    const second = await page.$eval('.share-card.share .share-link', (node) => node.textContent);
    const again = JSON.parse((await pair.spawn(1, ['-e', FETCH, `${second}file/0`])).stdout);
    assert.deepEqual(again, { status: 200, sha: crypto.createHash('sha256').update(fs.readFileSync(picked)).digest('hex') });

    await page.click('#inbox-start');
    await page.waitForSelector('.share-card.inbox .share-qr', { timeout: 30000 });
    assert.match(await page.$eval('.share-card.inbox', (node) => node.textContent), /Receiving by link.*at most 4\.0 GiB a file/s);
    assert.deepEqual(seen.errors, []);
  });
