'use strict';
// Links for browsers started from the terminal faces: the core holds them,
// the line mode prints the link with its QR code and every transfer, the full
// screen opens them over the conversation; a download and an upload over
// loopback show up as they happen.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const { Core } = require('../../app/src/core/core.js');
const { LineFace } = require('../../app/src/terminal/lines.js');
const { ScreenFace } = require('../../app/src/terminal/screen.js');
const { PLAIN_WARNING } = require('../../app/src/cli/share.js');
const { fakeParvel, realStorage } = require('./app-fakes.js');

function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-share-faces-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function makeCore(folder) {
  return new Core({
    parvel: fakeParvel(), storage: realStorage(), cwd: () => folder, home: folder,
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null, shareAddresses: ['127.0.0.1'] },
  });
}

function launchLines(t, folder) {
  const input = new PassThrough();
  const output = new PassThrough();
  let shown = '';
  output.on('data', (chunk) => { shown += chunk; });
  const core = makeCore(folder);
  const face = new LineFace({ core, input, output, bell: false });
  face.start();
  t.after(() => face.quit());
  return {
    core,
    screen: () => shown,
    type: (line) => input.write(`${line}\n`),
    // Bounded: what is awaited shows within a few seconds or the test fails.
    async until(pattern) {
      for (let tries = 0; tries < 250; ++tries) {
        if (pattern.test(shown)) {
          return shown.match(pattern);
        }
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      assert.fail(`never shown: ${pattern}\n${shown}`);
    },
  };
}

test('line mode: /share shows the link, its QR code and the privacy warning, each download, and ends on /share stop', async (t) => {
  const folder = tempFolder(t);
  fs.writeFileSync(path.join(folder, 'holiday photo.jpg'), 'x'.repeat(3000));
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'notes\n');
  const app = launchLines(t, folder);
  app.type('/share "holiday photo.jpg" notes.txt');
  const [link] = await app.until(/http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{22,}\//);
  assert.match(app.screen(), /Sharing 2 files .*\/share stop ends it/);
  assert.match(app.screen(), /[▀▄█]{10}/, 'a QR code drawn with blocks');
  assert.ok(app.screen().includes(PLAIN_WARNING));
  assert.equal(app.core.shares.get('share').link, link);

  const body = await (await fetch(`${link}file/0`)).text();
  assert.equal(body, 'x'.repeat(3000));
  await app.until(/127\.0\.0\.1 ↓ holiday photo\.jpg done/);
  assert.equal((await fetch(`${link.replace(/\/[^/]+\/$/, '/wrongtoken/')}file/0`)).status, 403);

  app.type('/share more.txt');
  await app.until(/a share link is already open: \/share stop ends it first/);
  app.type('/share stop');
  await app.until(/Share link ended: stopped/);
  assert.equal(app.core.shares.get('share'), null);
  await assert.rejects(fetch(`${link}file/1`));
  app.type('/share stop');
  await app.until(/no share link is open/);
  app.type('/share missing.bin');
  await app.until(/cannot read '.*missing\.bin': no such file/);
});

test('line mode: /inbox takes an upload into the downloads folder, refuses one over --max-size, and stops', async (t) => {
  const folder = tempFolder(t);
  const app = launchLines(t, folder);
  for (const wrong of ['/inbox --max-size lots', '/inbox now']) {
    app.type(wrong);
  }
  await app.until(/usage: \/inbox \[--max-size SIZE\][^\n]*\n[^\n]*usage: \/inbox/);
  app.type('/inbox --max-size 1K');
  const [link] = await app.until(/http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{22,}\//);
  assert.match(app.screen(), /Taking files into .*downloads \(at most 1\.0 KiB a file\)/);

  const put = (name, body) => fetch(`${link}upload?name=${encodeURIComponent(name)}`, { method: 'PUT', body, headers: { Origin: new URL(link).origin } });
  const answer = await put('../../etc/passwd', 'small');
  assert.equal(answer.status, 200, await answer.clone().text());
  await app.until(/127\.0\.0\.1 ↑ \.\.\/\.\.\/etc\/passwd saved as \S*downloads\/passwd\n/);
  assert.equal(fs.readFileSync(path.join(folder, 'downloads', 'passwd'), 'utf8'), 'small');
  assert.equal((await put('big.bin', 'y'.repeat(5000))).ok, false);
  await app.until(/↑ big\.bin refused/);
  assert.deepEqual(fs.readdirSync(path.join(folder, 'downloads')), ['passwd']);

  app.type('/inbox stop');
  await app.until(/Inbox link ended: stopped/);
});

test('full screen: a link opens over the conversation with its QR code; its transfers and end are notices', async (t) => {
  const folder = tempFolder(t);
  fs.writeFileSync(path.join(folder, 'a.txt'), 'a');
  const core = makeCore(folder);
  const face = new ScreenFace({ core, input: null, output: { columns: 80, rows: 40, write() {}, on() {} } });
  t.after(() => core.shares.stopAll());
  core.on((change) => face.onChange(change));
  const share = await core.shares.share('a.txt');
  assert.match(face.overlay.title, /Share link .*\/share stop ends it/);
  const shownLines = face.overlay.lines.map(([text]) => text);
  assert.ok(shownLines.some((text) => text.includes(share.link)));
  assert.ok(shownLines.filter((text) => /[▀▄█]/.test(text)).length >= 10, 'the QR code is drawn in rows');
  await (await fetch(`${share.link}file/0`)).text();
  for (let tries = 0; tries < 100 && !/done/.test(face.notices.at(-1)?.[0]); ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.match(face.notices.at(-1)[0], /127\.0\.0\.1 ↓ a\.txt done/);
  core.shares.stop('share');
  assert.match(face.notices.at(-1)[0], /Share link ended: stopped/);
});
