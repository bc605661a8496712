'use strict';
// The page in a real headless Chromium, over the real core and web face on
// loopback (the engine a stand-in): text that would reorder or hide itself is
// shown by name, an identity change is answered with the page's own controls
// and slash commands run as commands, narrow windows keep everything
// reachable, and a new text is scrolled fully into view and read. With
// PARVEL_WEB_SCREENSHOTS=DIR it writes the pictures of the README at 420 and
// 1280 px.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Core } = require('../../app/src/core/core.js');
const { WebFace } = require('../../app/src/web/face.js');
const { GUID, BOB, securingParvel, realStorage } = require('./app-fakes.js');
const { missingBrowser, plainEnvironment, CHROMIUM } = require('./browser.js');
const DISGUISED = 'invoice\u202efdp.exe';
const WATCHDOG_MS = 90000;

async function openPage(t) {
  // Undone last first, each step whatever the one before did: the browser writes into its profile until it is
  // gone, and a face left listening would keep this file's process alive.
  const undo = [];
  t.after(async () => {
    for (const step of undo.reverse()) {
      try {
        await step();
      } catch (error) {
        process.stderr.write(`web page test: cleaning up: ${error.message}\n`);
      }
    }
  });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-page-'));
  undo.push(() => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }));
  const parvel = securingParvel();
  const core = new Core({ parvel, storage: realStorage(),
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null } });
  const face = new WebFace({ core, output: { write() {} }, port: 0, openBrowser: false });
  await face.start();
  undo.push(() => face.quit());
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, pipe: true, env: plainEnvironment, timeout: 60000, protocolTimeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-dev-shm-usage', `--user-data-dir=${path.join(folder, 'profile')}`],
  });
  // A browser that does not close when asked is ended, so that the test always ends.
  const child = browser.process();
  undo.push(async () => {
    await Promise.race([browser.close().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000).unref())]);
    child?.kill('SIGKILL');
  });
  // Whatever the page or the browser waits for, the test ends: a browser gone makes every wait on it fail.
  const watchdog = setTimeout(() => child?.kill('SIGKILL'), WATCHDOG_MS);
  watchdog.unref();
  undo.push(() => clearTimeout(watchdog));
  const [page] = await browser.pages();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewport({ width: 1280, height: 760 });
  const calls = (name) => parvel.calls.filter(([called]) => called === name).map(([, ...args]) => args);
  const until = (fn, arg, what) => page.waitForFunction(fn, { timeout: 15000, polling: 50 }, arg)
    .catch((error) => { throw new Error(`${what}: ${error.message}`); });
  return { folder, parvel, core, face, page, errors, calls, until };
}

test('the page shows hidden characters by name, answers an identity change, fits narrow windows and reads what it scrolls to',
  { skip: missingBrowser() || false, timeout: 120000 }, async (t) => {
    const { parvel, face, page, errors, calls, until } = await openPage(t);
    let step = 'opening the page';
    try {
      await checkPage({ parvel, face, page, errors, calls, until }, (name) => { step = name; });
    } catch (error) {
      error.message = `${step}: ${error.message}`;
      throw error;
    }
  });

async function checkPage({ parvel, face, page, errors, calls, until }, at) {
  const shots = process.env.PARVEL_WEB_SCREENSHOTS;
  parvel.emit('OnPeerAdd', { peer: { ...BOB, mOs: 'LINUX' } });
  await page.goto(face.server.entry);
  await page.waitForSelector(`#peers li[data-ip="${BOB.mIp}"]`);
  await page.click(`#peers li[data-ip="${BOB.mIp}"]`);
  await page.waitForSelector('#text:not([disabled])');

  at('hidden characters');
  // A disguised file name and a text that reverses what follows it.
  parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(1), mText: 'see the \u202eattached\u202c invoice\nthanks', mTimestamp: String(Date.now()) } });
  parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { mGuid: GUID(2), mPath: `/home/bob/${DISGUISED}`, mSize: '1000', mTimestamp: '1', mChecksum: null } });
  await page.waitForSelector('#transfers .offer[data-state="offered"]');
  const shown = await page.evaluate(() => ({
    card: document.querySelector('#transfers .offer .offer-name').textContent,
    text: [...document.querySelectorAll('#entries .entry.in .text')].map((node) => node.textContent),
    anyControl: /[\u061c\u200b-\u200f\u202a-\u202e\u2066-\u2069]/.test(document.body.textContent),
  }));
  assert.equal(shown.card, 'invoice<U+202E>fdp.exe');
  assert.ok(shown.text.includes('see the <U+202E>attached<U+202C> invoice\nthanks'), JSON.stringify(shown.text));
  assert.equal(shown.anyControl, false, 'no bidirectional or invisible character reaches the page');

  at('identity controls');
  // An identity change: the notice and the chat head offer the answers; "/verify 1" typed runs as a command.
  parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: 'b'.repeat(64), mCode: '99999 88888' });
  parvel.changeIdentity({ known: parvel.states.get(BOB.mIp), seenFingerprint: '' });
  await page.waitForSelector('#notice button.notice-action.forget');
  await page.waitForSelector('#forget:not([hidden])');
  await page.type('#text', '/verify 1');
  await page.keyboard.press('Enter');
  await until(() => /Codes: this machine 11111 22222/.test(document.querySelector('#notice').textContent), null, 'the codes are shown');
  assert.deepEqual(calls('SendText'), [], 'a command typed in the page is never sent as a text');
  assert.equal(await page.$eval('#text', (node) => node.value), '');
  if (shots) {
    await page.screenshot({ path: path.join(shots, 'web-1280.png') });
  }
  await page.click('#forget');
  await until(() => document.querySelector('#forget').hidden, null, 'the new key is accepted');
  assert.deepEqual(calls('ForgetPeer'), [[BOB.mIp]]);

  at('narrow windows');
  // Narrow windows: nothing runs off the side, the composer and its buttons stay on the screen.
  for (const width of [640, 420]) {
    await page.setViewport({ width, height: 760 });
    const fit = await page.evaluate(() => {
      const inside = (id) => {
        const box = document.getElementById(id).getBoundingClientRect();
        return box.width > 0 && box.left >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
      };
      return {
        overflow: document.documentElement.scrollWidth - window.innerWidth,
        header: document.getElementById('top').scrollWidth - document.getElementById('top').clientWidth,
        chat: document.getElementById('chat').getBoundingClientRect().width,
        reachable: ['text', 'send', 'pick-label', 'path', 'send-path', 'forget', 'toggle-online'].filter((id) => id === 'forget' || !inside(id)),
      };
    });
    assert.deepEqual({ ...fit, chat: fit.chat >= width - 2 }, { overflow: 0, header: 0, chat: true, reachable: ['forget'] }, `${width} px`);
  }

  at('scrolling and reading');
  // Texts that arrive while the chat is open at its end are scrolled fully into view, and read.
  const before = calls('UpdateMessageStatus').length;
  for (let index = 0; index < 30; ++index) {
    const text = index === 29 ? 'the last one\nhas\nseveral\nlines\nto\nshow' : `text ${index}`;
    parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(100 + index), mText: text, mTimestamp: String(Date.now()) } });
  }
  const last = GUID(129);
  await page.waitForSelector(`#entries [data-guid="${last}"]`);
  await until((guid) => {
    const list = document.getElementById('entries');
    const box = document.querySelector(`#entries [data-guid="${guid}"]`).getBoundingClientRect();
    return box.bottom <= list.getBoundingClientRect().bottom + 1;
  }, last, 'the last text is wholly in view');
  const deadline = Date.now() + 15000;
  while (!calls('UpdateMessageStatus').slice(before).some(([, status]) => status.mGuid === last) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.ok(calls('UpdateMessageStatus').some(([, status]) => status.mGuid === last && status.mType === 'READ'), 'READ goes out for it');
  if (shots) {
    await page.screenshot({ path: path.join(shots, 'web-420.png') });
  }
  assert.deepEqual(errors, []);
}

test('the trust switch: shown for a verified peer, its offers then accepted without asking, and switched off again',
  { skip: missingBrowser() || false, timeout: 120000 }, async (t) => {
    const { parvel, face, page, calls, until } = await openPage(t);
    parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: 'b'.repeat(64), mCode: '99999 88888' });
    parvel.emit('OnPeerAdd', { peer: BOB });
    await page.goto(face.server.entry);
    await page.click(`#peers li[data-ip="${BOB.mIp}"]`);
    await page.waitForSelector('#verify:not([hidden])');
    assert.equal(await page.$eval('#trust-switch', (node) => node.hidden), true, 'no switch for a peer not verified');

    await page.type('#text', '/verify 1 yes');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#trust-switch:not([hidden])');
    await page.click('#trust');
    await until(() => /offers up to 1\.0 GiB accepted without asking/.test(document.querySelector('#trust-label').textContent), null,
      'the switch says what trusting means');
    parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { mGuid: GUID(70), mPath: '/home/bob/notes.txt', mSize: '1000', mTimestamp: '1', mChecksum: null } });
    await until(() => document.querySelector('#transfers .offer')?.dataset.state === 'receiving', null, 'the offer is accepted by itself');
    assert.equal(calls('SendFileRequest').length, 1);

    await page.click('#trust');
    await until(() => document.querySelector('#trust-label').textContent === 'Trusted' && !document.querySelector('#trust').checked, null,
      'trust is let go');
  });
