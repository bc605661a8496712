'use strict';
// How the web page copes with a long, busy conversation: the real core and
// web face on loopback (the engine a stand-in that delivers texts as fast as
// they are given), a headless Chromium with the conversation open. Texts
// arrive in rounds of ROUND; for each round it prints how long the page took
// to show them all and the page's element count. Each element is updated in
// place, so a late round should cost about what an early one did: the ratio
// last/first is the figure to watch (a page drawn again per text grows with
// the conversation).
//
//   node tests/js/bench/web-flood.js [TEXTS] [ROUND]     (default 2000 texts, 200 a round)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Core } = require('../../../app/src/core/core.js');
const { WebFace } = require('../../../app/src/web/face.js');
const { BOB, fakeParvel, realStorage } = require('../app-fakes.js');

const CHROMIUM = process.env.PARVEL_CHROMIUM || '/usr/bin/chromium';
const total = Number(process.argv[2] ?? 2000);
const round = Number(process.argv[3] ?? 200);

async function main() {
  const puppeteer = require('puppeteer-core');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-flood-'));
  const parvel = fakeParvel();
  const core = new Core({ parvel, storage: realStorage(),
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null } });
  const face = new WebFace({ core, output: { write() {} }, port: 0, openBrowser: false });
  await face.start();
  const { LD_PRELOAD: _preload, ...environment } = process.env;
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, pipe: true, env: environment,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--disable-dev-shm-usage', `--user-data-dir=${path.join(folder, 'profile')}`],
  });
  try {
    const [page] = await browser.pages();
    await page.setViewport({ width: 1180, height: 700 });
    parvel.emit('OnPeerAdd', { peer: BOB });
    await page.goto(face.server.entry);
    await page.waitForSelector(`#peers li[data-ip="${BOB.mIp}"]`);
    await page.click(`#peers li[data-ip="${BOB.mIp}"]`);
    await page.waitForSelector('#text:not([disabled])');
    console.log(`web page, ${total} texts arriving ${round} at a time (conversation open, machine load ${os.loadavg()[0].toFixed(1)})`);
    console.log('texts shown   round (ms)   per text (ms)   elements');
    const times = [];
    let sent = 0;
    while (sent < total) {
      const start = Date.now();
      for (let index = 0; index < round; ++index) {
        ++sent;
        const guid = `10000000-0000-0000-0000-${String(sent).padStart(12, '0')}`;
        parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: guid, mText: `text number ${sent} of the flood`, mTimestamp: String(Date.now()) } });
      }
      const last = `10000000-0000-0000-0000-${String(sent).padStart(12, '0')}`;
      await page.waitForFunction((guid) => document.querySelector(`#entries [data-guid="${guid}"]`) !== null,
        { timeout: 120000, polling: 20 }, last);
      const took = Date.now() - start;
      times.push(took);
      const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
      console.log(`${String(sent).padStart(11)}   ${String(took).padStart(10)}   ${(took / round).toFixed(2).padStart(13)}   ${String(elements).padStart(8)}`);
    }
    const first = times.slice(0, 2).reduce((a, b) => a + b, 0) / Math.min(2, times.length);
    const last = times.slice(-2).reduce((a, b) => a + b, 0) / Math.min(2, times.length);
    console.log(`last rounds / first rounds: ${(last / first).toFixed(2)} (about 1: no redraw of the whole conversation per text)`);
  } finally {
    await browser.close();
    face.quit();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
