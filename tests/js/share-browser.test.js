'use strict';
// parvel share and parvel inbox as a person uses them: the command runs in
// one network namespace, and a headless Chromium in a second one opens the
// printed link, downloads, enters the PIN and uploads through the page. Raw
// HTTP requests from the second namespace try what a browser would never
// send (traversal in every encoding, another Host, a body where none
// belongs). One pair of namespaces and one browser for the whole file.
// Needs root and Debian's chromium. With PARVEL_WEB_SCREENSHOTS=DIR the
// upload page's picture is written there.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const netns = require('./netns.js');
const { addonFile, launcher } = require('./support.js');
const { missingBrowser, startBrowser, removeAtExit } = require('./browser.js');

const skip = netns.unavailableReason() || missingBrowser() || false;

function digest(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

// Runs `parvel share|inbox ... --json` in namespace 0; `listening` resolves
// with the first line (the links), `ended` with the exit and every line.
function startCommand(pair, args, folder) {
  const child = pair.start(0, [launcher, ...args, '--json', '--data', path.join(folder, 'data')], { env: { PARVEL_ADDON: addonFile } });
  let output = '';
  let errors = '';
  const lines = [];
  child.stdout.on('data', (chunk) => {
    output += chunk;
    let newline;
    while ((newline = output.indexOf('\n')) !== -1) {
      lines.push(JSON.parse(output.slice(0, newline)));
      output = output.slice(newline + 1);
    }
  });
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const ended = new Promise((resolve) => child.on('close', (code) => resolve({ code, lines, errors })));
  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no link within 30 s: ${errors}`)), 30000);
    const look = () => {
      if (lines.length > 0) {
        clearTimeout(timer);
        resolve(lines[0]);
      }
    };
    child.stdout.on('data', look);
    ended.then(() => reject(new Error(`the command ended: ${errors}`)));
  });
  return { child, listening, ended, lines };
}

// Sends each request exactly as written (no URL normalisation) from namespace
// 1 and answers [{ status, body }]; `raw` is the whole request head.
const RAW_CLIENT = `
const net = require('node:net');
const [host, port, requests] = [process.argv[1], Number(process.argv[2]), JSON.parse(process.argv[3])];
(async () => {
  const answers = [];
  for (const request of requests) {
    answers.push(await new Promise((resolve) => {
      const socket = net.connect(port, host);
      let data = Buffer.alloc(0);
      socket.setTimeout(10000, () => socket.destroy());
      socket.on('data', (chunk) => { data = Buffer.concat([data, chunk]); });
      socket.on('error', () => {});
      socket.on('close', () => {
        const text = data.toString('latin1');
        const status = Number((/^HTTP\\/1\\.1 (\\d+)/.exec(text) ?? [])[1] ?? 0);
        resolve({ status, head: text.split('\\r\\n\\r\\n')[0], body: text.split('\\r\\n\\r\\n').slice(1).join('\\r\\n\\r\\n') });
      });
      socket.end(request.raw.replace(/\\n/g, '\\r\\n') + (request.body ?? ''));
    }));
  }
  process.stdout.write(JSON.stringify(answers));
})();
`;

async function raw(pair, link, requests) {
  const url = new URL(link);
  const result = await pair.spawn(1, ['-e', RAW_CLIENT, url.hostname, url.port, JSON.stringify(requests)], { timeoutMs: 60000 });
  assert.equal(result.code, 0, result.stderr);
  return JSON.parse(result.stdout);
}

function get(link, target, headers = {}) {
  const url = new URL(link);
  const extra = Object.entries({ Host: url.host, ...headers }).map(([name, value]) => `${name}: ${value}\n`).join('');
  return { raw: `GET ${target} HTTP/1.1\n${extra}Connection: close\n\n` };
}

// Lets the browser save downloads into `folder`; resolves each download's
// completion by its suggested name.
async function allowDownloads(browser, folder) {
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
  const names = new Map();
  const waiting = new Map();
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state === 'completed' || event.state === 'canceled') {
      waiting.get(names.get(event.guid))?.(event.state);
    }
  });
  return (name) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`'${name}' was not downloaded within 60 s`)), 60000);
    waiting.set(name, (state) => {
      clearTimeout(timer);
      resolve(state);
    });
  });
}

// The terminal of `parvel share` as a picture: its words as printed, the QR
// code's blocks black on white.
async function terminalPicture(pair, page, args, file) {
  const child = pair.start(0, [launcher, ...args], { env: { PARVEL_ADDON: addonFile } });
  let output = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no link within 30 s: ${output}`)), 30000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (/Plain HTTP.*\n/.test(output)) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  child.kill('SIGINT');
  // The QR code's last row is its margin, drawn in the terminal's own colours.
  const lines = output.split('\n').filter((line) => !line.includes('\u001b[37m')).map((line) => line.replace(/\u001b\[[0-9;]*m/g, ''));
  const escape = (text) => text.replace(/[&<>]/g, (character) => `&#${character.charCodeAt(0)};`);
  await page.goto('about:blank');
  await page.setContent(`<body style="margin:0;background:#1d2330"><pre style="margin:0;padding:16px;color:#e6e6e6;font:15px/1 monospace">` +
    `${lines.map((line) => (/[▀▄█]/.test(line) ? `<span style="background:#fff;color:#000">${escape(line)}</span>` : escape(line))).join('\n')}</pre></body>`);
  await page.setViewport({ width: 1000, height: 480 });
  await page.screenshot({ path: file });
  await page.setViewport({ width: 1180, height: 700 });
}

test('parvel share and parvel inbox from a browser on another machine', { skip, timeout: 300000 }, async (t) => {
  const pair = netns.create(2);
  t.after(() => pair.remove());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-share-browser-'));
  removeAtExit(folder);
  const shared = path.join(folder, 'shared');
  fs.mkdirSync(path.join(shared, 'album', 'day 1'), { recursive: true });
  fs.writeFileSync(path.join(shared, 'notes.txt'), 'the key is under the mat\n');
  fs.writeFileSync(path.join(shared, 'Früh ling.jpg'), crypto.randomBytes(300 * 1024));
  fs.writeFileSync(path.join(shared, 'album', 'day 1', 'video.bin'), crypto.randomBytes(3 * 1024 * 1024));
  // Planted in the shared folder, pointing outside it: never served.
  fs.symlinkSync('/etc/passwd', path.join(shared, 'album', 'passwd'));
  fs.symlinkSync('/etc', path.join(shared, 'album', 'etc'));
  const secret = fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0];

  const { browser, page } = await startBrowser(pair.names[1], folder);
  t.after(() => browser.close());
  const saved = path.join(folder, 'browser-downloads');
  fs.mkdirSync(saved);
  const downloaded = await allowDownloads(browser, saved);
  const shots = process.env.PARVEL_WEB_SCREENSHOTS;

  await t.test('each file downloads byte-identical, once each; the share then ends', async () => {
    const share = startCommand(pair, ['share', path.join(shared, 'notes.txt'), path.join(shared, 'Früh ling.jpg'),
      path.join(shared, 'album'), '--once'], folder);
    const { links } = await share.listening;
    const [link] = links;
    assert.match(link, /^http:\/\/10\.232\.0\.1:\d+\/[0-9a-f]{64}\/$/);
    const token = new URL(link).pathname.split('/')[1];

    const answer = await page.goto(link);
    assert.equal(answer.status(), 200);
    assert.equal(answer.headers()['x-content-type-options'], 'nosniff');
    assert.match(answer.headers()['content-security-policy'], /script-src 'self'/);
    const listed = await page.$$eval('ul.files a', (anchors) => anchors.map((anchor) => anchor.textContent));
    assert.deepEqual(listed, ['notes.txt', 'Früh ling.jpg', 'album/day 1/video.bin', 'album.zip', 'parvel-share.zip']);

    const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const refusals = await raw(pair, link, [
      get(link, `/${wrong}/`), get(link, '/'), get(link, `/${token}`.slice(0, 40)),
      get(link, `/${token}/`, { Host: 'evil.example' }),
      { raw: `GET /${token}/file/0 HTTP/1.1\nHost: ${new URL(link).host}\nContent-Length: 5\nConnection: close\n\n`, body: 'hello' },
    ]);
    assert.deepEqual(refusals.map((one) => one.status), [403, 403, 403, 421, 413]);
    assert.match(refusals[0].body, /this link is not valid/);

    // What a browser would normalise away, sent as it is.
    const traversal = [
      '/../../../../etc/passwd', `/${token}/../../../../etc/passwd`, `/${token}/%2e%2e/%2e%2e/%2e%2e/etc/passwd`,
      `/${token}/file/..%2f..%2f..%2fetc%2fpasswd`, `/${token}/file/%2fetc%2fpasswd`, `/${token}/file/0/../../../../etc/passwd`,
      `/${token}/%2fetc%2fpasswd`, `/${token}//etc/passwd`, `/${token}/album/passwd`, `/${token}/album/etc/passwd`,
      `/${token}/file/5`, `/${token}/file/-1`, `/${token}/file/01`, `/${token}/zip/..%2f..`, `/${token}/zip/1`,
      `/${token}/file/0%00`, `/${token}/..%5c..%5cetc%5cpasswd`, `http://${new URL(link).host}/${token}/../etc/passwd`,
    ];
    const answers = await raw(pair, link, traversal.map((target) => get(link, target)));
    for (const [index, one] of answers.entries()) {
      assert.ok([400, 403, 404].includes(one.status), `${traversal[index]}: ${one.status}`);
      assert.ok(!one.body.includes(secret), `${traversal[index]} served /etc/passwd`);
    }

    const picked = [['notes.txt', 'notes.txt'], ['Früh ling.jpg', 'Früh ling.jpg'], ['video.bin', path.join('album', 'day 1', 'video.bin')]];
    for (const [index, [name, source]] of picked.slice(0, 2).entries()) {
      const done = downloaded(name);
      await page.click(`a[href="file/${index}"]`);
      assert.equal(await done, 'completed');
      assert.equal(digest(path.join(saved, name)), digest(path.join(shared, source)), name);
    }
    // A second download of a file already taken is refused; the folder's zip holds it too.
    const again = await raw(pair, link, [get(link, `/${token}/file/0`), get(link, `/${token}/zip/all`)]);
    assert.deepEqual(again.map((one) => one.status), [410, 410]);
    assert.match(again[0].body, /downloaded already/);

    const done = downloaded('video.bin');
    await page.click('a[href="file/2"]');
    assert.equal(await done, 'completed');
    assert.equal(digest(path.join(saved, 'video.bin')), digest(path.join(shared, 'album', 'day 1', 'video.bin')));

    const ended = await share.ended;
    assert.equal(ended.code, 0, ended.errors);
    if (shots) {
      await terminalPicture(pair, page, ['share', path.join(shared, 'notes.txt'), path.join(shared, 'album'), '--pin'], path.join(shots, 'share-link.png'));
    }
    const last = ended.lines.at(-1);
    assert.deepEqual([last.event, last.result.reason], ['end', 'once']);
    const finished = ended.lines.filter((line) => line.event === 'transfer' && line.state === 'done');
    assert.deepEqual(finished.map((line) => [line.address, line.name]),
      [['10.232.0.2', 'notes.txt'], ['10.232.0.2', 'Früh ling.jpg'], ['10.232.0.2', 'video.bin']]);
  });

  await t.test('a PIN opens the page and the folder as one zip; five wrong PINs lock the address out', async () => {
    const share = startCommand(pair, ['share', path.join(shared, 'album'), '--pin'], folder);
    const { links, pin } = await share.listening;
    const [link] = links;
    const token = new URL(link).pathname.split('/')[1];
    assert.match(pin, /^\d{6}$/);

    await page.goto(link);
    assert.equal(await page.$('ul.files'), null);
    await page.type('#pin-value', pin === '000000' ? '111111' : '000000');
    await page.click('button[type=submit]');
    await page.waitForFunction(() => document.getElementById('pin-message').textContent !== '', { timeout: 10000 });
    assert.match(await page.$eval('#pin-message', (node) => node.textContent), /wrong PIN \(4 tries left\)/);
    await page.$eval('#pin-value', (node) => { node.value = ''; });
    await page.type('#pin-value', pin);
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    const listed = await page.$$eval('ul.files a', (anchors) => anchors.map((anchor) => anchor.textContent));
    assert.deepEqual(listed, ['album/day 1/video.bin', 'album.zip']);

    const done = downloaded('album.zip');
    await page.click('a[href="zip/0"]');
    assert.equal(await done, 'completed');
    const zip = path.join(saved, 'album.zip');
    assert.deepEqual(execFileSync('unzip', ['-Z1', zip]).toString().trim().split('\n'), ['album/day 1/video.bin']);
    assert.equal(crypto.createHash('sha256').update(execFileSync('unzip', ['-p', zip, 'album/day 1/video.bin'], { maxBuffer: 1 << 26 })).digest('hex'),
      digest(path.join(shared, 'album', 'day 1', 'video.bin')));

    // Without the page's cookie, the files ask for the PIN.
    const pinRequest = (value) => ({
      raw: `POST /${token}/pin HTTP/1.1\nHost: ${new URL(link).host}\nOrigin: ${new URL(link).origin}\nContent-Length: ${value.length}\n` +
        'Connection: close\n\n',
      body: value,
    });
    const wrong = pin === '999999' ? '999998' : '999999';
    const tries = await raw(pair, link, [get(link, `/${token}/zip/0`), ...Array.from({ length: 5 }, () => pinRequest(wrong)), pinRequest(pin)]);
    assert.deepEqual(tries.map((one) => one.status), [403, 403, 403, 403, 403, 429, 429]);
    assert.match(tries[0].body, /this share asks for a PIN/);
    assert.match(tries[4].body, /wrong PIN \(1 try left\)/);
    assert.match(tries[6].body, /too many wrong PINs: try again in 10 minutes/);

    share.child.kill('SIGINT');
    const ended = await share.ended;
    assert.equal(ended.code, 0, ended.errors);
    assert.deepEqual(ended.lines.filter((line) => line.event === 'notice').map((line) => line.text),
      ['10.232.0.2 is locked out after too many wrong PINs']);
    assert.equal(ended.lines.at(-1).result.reason, 'stopped');
  });

  await t.test('uploads through the page land under safe names; an upload over the limit leaves nothing', async () => {
    const downloads = path.join(folder, 'downloads');
    const inbox = startCommand(pair, ['inbox', '--max-size', '1M', '--downloads', downloads], folder);
    const { links } = await inbox.listening;
    const [link] = links;
    const token = new URL(link).pathname.split('/')[1];
    const picks = path.join(folder, 'picks');
    fs.mkdirSync(picks);
    fs.writeFileSync(path.join(picks, 'holiday.jpg'), crypto.randomBytes(700 * 1024));
    fs.writeFileSync(path.join(picks, 'too big.bin'), crypto.randomBytes(1536 * 1024));

    await page.goto(link);
    const pick = await page.$('#pick');
    await pick.uploadFile(path.join(picks, 'holiday.jpg'), path.join(picks, 'too big.bin'));
    // A dropped file whose name climbs out of the folder.
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['not the real one\n'], '../../etc/passwd'));
      document.getElementById('upload').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => document.querySelectorAll('#uploads li[data-result]').length === 3, { timeout: 60000 });
    const results = await page.$$eval('#uploads li', (items) => items.map((item) => [item.dataset.result, item.lastChild.textContent]));
    assert.deepEqual(results, [
      ['done', 'saved as holiday.jpg'],
      ['refused', "'too big.bin' (1.5 MiB) is larger than this inbox takes (1.0 MiB)"],
      ['done', 'saved as passwd'],
    ]);
    if (shots) {
      await page.setViewport({ width: 760, height: 640 });
      await page.screenshot({ path: path.join(shots, 'share-inbox.png') });
      await page.setViewport({ width: 1180, height: 700 });
    }

    // The server's own refusals, for a client that does not check first.
    const put = (name, size, body = '') => ({
      raw: `PUT /${token}/upload?name=${encodeURIComponent(name)} HTTP/1.1\nHost: ${new URL(link).host}\n` +
        `Origin: ${new URL(link).origin}\nContent-Length: ${size}\nConnection: close\n\n`,
      body,
    });
    const refused = await raw(pair, link, [put('huge.bin', 2 * 1024 * 1024, 'x'.repeat(1000)), put('short.bin', 100, 'only a part'),
      { ...put('../notes.txt', 3, 'abc'), raw: put('../notes.txt', 3).raw.replace(/Origin: .*\n/, 'Origin: http://evil.example\n') }]);
    assert.equal(refused[0].status, 413);
    assert.match(refused[0].body, /'huge\.bin' \(2\.0 MiB\) is larger than this inbox takes \(1\.0 MiB\)/);
    assert.equal(refused[2].status, 403);

    inbox.child.kill('SIGINT');
    const ended = await inbox.ended;
    assert.equal(ended.code, 0, ended.errors);
    assert.deepEqual(fs.readdirSync(downloads).sort(), ['holiday.jpg', 'passwd']);
    assert.equal(digest(path.join(downloads, 'holiday.jpg')), digest(path.join(picks, 'holiday.jpg')));
    assert.equal(fs.readFileSync(path.join(downloads, 'passwd'), 'utf8'), 'not the real one\n');
    assert.equal(fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0], secret);
    const uploads = ended.lines.filter((line) => line.event === 'transfer' && ['done', 'refused', 'failed'].includes(line.state));
    assert.deepEqual(uploads.map((line) => [line.name, line.state]),
      [['holiday.jpg', 'done'], ['../../etc/passwd', 'done'], ['huge.bin', 'refused'], ['short.bin', 'failed']]);
  });
});
