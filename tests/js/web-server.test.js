'use strict';
// The web face's server on a real loopback socket, over the real core (the
// engine a stand-in): who may ask, what the page gets as events, what its
// requests do, and that bad requests are refused while the server goes on.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { Core } = require('../../app/src/core/core.js');
const { Delivery } = require('../../app/src/core/states.js');
const { WebFace } = require('../../app/src/web/face.js');
const { checkRequest } = require('../../app/src/web/security.js');
const { ConnectionBudget, PHASE, READ_GRACE_MS, STRANGER_LIMIT } = require('../../app/src/web/connections.js');
const { GUID, BOB, fakeParvel, securingParvel, realStorage } = require('./app-fakes.js');

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

function send(port, { method = 'GET', url = '/', headers = {}, body = null, host = `127.0.0.1:${port}` } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: url, headers: { Host: host, ...headers }, timeout: 10000 },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => {
          const bytes = Buffer.concat(chunks);
          const text = bytes.toString('utf8');
          let json = null;
          try {
            json = JSON.parse(text);
          } catch {
            // Not JSON.
          }
          resolve({ status: response.statusCode, headers: response.headers, bytes, text, json });
        });
      });
    request.on('timeout', () => request.destroy(new Error(`${method} ${url} got no answer`)));
    request.on('error', reject);
    if (Array.isArray(body)) {
      body.forEach((piece) => request.write(piece));
      request.end();
    } else {
      request.end(body);
    }
  });
}

// A body sent as several writes: without a length, it goes chunked.
function inPieces(text, size = 64 * 1024) {
  const pieces = [];
  for (let at = 0; at < text.length; at += size) {
    pieces.push(text.slice(at, at + size));
  }
  return pieces;
}

// The event stream as a queue of parsed events, each wait bounded.
function openStream(port, cookie) {
  const events = [];
  let wake = null;
  const request = http.get({ host: '127.0.0.1', port, path: '/api/events', headers: { Host: `127.0.0.1:${port}`, Cookie: cookie } },
    (response) => {
      let buffered = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        buffered += chunk;
        let end;
        while ((end = buffered.indexOf('\n\n')) !== -1) {
          const block = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          const data = block.split('\n').filter((line) => line.startsWith('data: ')).map((line) => line.slice(6)).join('\n');
          if (data) {
            events.push(JSON.parse(data));
            wake?.();
          }
        }
      });
    });
  request.on('error', () => {});
  return {
    // The next event that matches, skipping the others.
    async next(match = () => true, timeoutMs = 5000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const index = events.findIndex(match);
        if (index !== -1) {
          return events.splice(0, index + 1).at(-1);
        }
        if (Date.now() > deadline) {
          throw new Error(`no matching event; got ${JSON.stringify(events.map((event) => event.type))}`);
        }
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 50);
        });
      }
    },
    close: () => request.destroy(),
  };
}

async function startWeb(t, { parvel = fakeParvel() } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const core = new Core({
    parvel, storage: realStorage(),
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null },
  });
  const output = { text: '', write(chunk) { this.text += chunk; } };
  const face = new WebFace({ core, output, port: 0, openBrowser: false });
  await face.start();
  t.after(() => face.quit());
  const port = face.server.port;
  const token = face.server.token;
  const cookie = `parvel-${port}=${token}`;
  const origin = `http://127.0.0.1:${port}`;
  const post = (url, body, extra = {}) => send(port, {
    method: 'POST', url, headers: { Cookie: cookie, Origin: origin, 'Content-Type': 'application/json', ...extra },
    body: body === undefined ? null : JSON.stringify(body),
  });
  const get = (url) => send(port, { url, headers: { Cookie: cookie } });
  const calls = (name) => parvel.calls.filter(([called]) => called === name).map(([, ...args]) => args);
  return { folder, parvel, core, face, output, port, token, cookie, origin, post, get, calls };
}

async function until(condition, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) {
      throw new Error(`${what} did not happen`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('only a page from the printed address gets in: token, cookie, Host and Origin', async (t) => {
  const web = await startWeb(t);
  const { port, token, cookie, origin } = web;
  assert.match(web.output.text, new RegExp(`http://127\\.0\\.0\\.1:${port}/\\?token=${token}\\n`));

  // The first visit trades the token in the address for a cookie scripts cannot read.
  const first = await send(port, { url: `/?token=${token}` });
  assert.equal(first.status, 303);
  assert.equal(first.headers.location, '/');
  assert.match(first.headers['set-cookie'][0], new RegExp(`^parvel-${port}=${token}; HttpOnly; SameSite=Strict; Path=/$`));

  const page = await send(port, { url: '/', headers: { Cookie: cookie } });
  assert.equal(page.status, 200);
  const policy = page.headers['content-security-policy'];
  assert.match(policy, /script-src 'self'/);
  assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/);
  assert.doesNotMatch(page.text, /<script>|\son[a-z]+=|javascript:/i, 'no inline script in the page');

  const elsewhere = 'http://evil.example';
  const refused = [
    ['no token', { url: '/' }, 403],
    ['no token, an API', { url: '/api/conversation?ip=10.1.0.2' }, 403],
    ['a wrong token', { url: '/', headers: { Cookie: `parvel-${port}=${'0'.repeat(64)}` } }, 403],
    ['a token cut short', { url: `/?token=${token.slice(0, 10)}` }, 403],
    ['the cookie of another port', { url: '/', headers: { Cookie: `parvel-${port + 1}=${token}` } }, 403],
    ['a foreign Host (DNS rebinding)', { url: '/', host: `evil.example:${port}`, headers: { Cookie: cookie } }, 421],
    ['another port in Host', { url: '/', host: `127.0.0.1:${port + 1}`, headers: { Cookie: cookie } }, 421],
    ['a foreign Origin', { url: '/api/conversation?ip=10.1.0.2', headers: { Cookie: cookie, Origin: elsewhere } }, 403],
    ['a foreign Origin on a change',
      { method: 'POST', url: '/api/discover', headers: { Cookie: cookie, Origin: elsewhere } }, 403],
    ['an Origin of another port', { method: 'POST', url: '/api/discover', headers: { Cookie: cookie, Origin: `${origin}1` } }, 403],
    ['a change that names no Origin', { method: 'POST', url: '/api/discover', headers: { Cookie: cookie } }, 403],
    ['a change with the token in the address only',
      { method: 'POST', url: `/api/discover?token=${token}`, headers: { Origin: origin } }, 403],
    ['a cross-site fetch', { url: '/api/conversation?ip=10.1.0.2', headers: { Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' } }, 403],
  ];
  for (const [what, request, status] of refused) {
    const answer = await send(port, request);
    assert.equal(answer.status, status, what);
    assert.equal(answer.headers['set-cookie'], undefined, what);
  }
  assert.equal(web.calls('Broadcast').length, 0, 'no refused request reached the engine');

  const allowed = await send(port, { method: 'POST', url: '/api/discover', host: `localhost:${port}`,
    headers: { Cookie: cookie, Origin: `http://localhost:${port}` } });
  assert.equal(allowed.status, 200);
  assert.equal(web.calls('Broadcast').length, 1);

  // The same rules as plain cases.
  assert.equal(checkRequest({ method: 'GET', headers: { host: '127.0.0.1' }, url: '/' }, { port: 80, token }).status, 403);
  assert.equal(checkRequest({ method: 'GET', headers: { host: 'LOCALHOST:80' }, url: `/?token=${token}` }, { port: 80, token }).ok, true);
});

test('the event stream starts with the whole state, follows the core, and a page that reconnects catches up', async (t) => {
  const web = await startWeb(t);
  const stream = openStream(web.port, web.cookie);
  t.after(() => stream.close());
  const first = await stream.next();
  assert.equal(first.type, 'snapshot');
  assert.deepEqual(first.peers, []);
  assert.equal(first.self.name, 'me-box');

  web.parvel.emit('OnPeerAdd', { peer: BOB });
  assert.deepEqual((await stream.next((event) => event.type === 'peer')).peer,
    { index: 1, ip: BOB.mIp, addresses: [BOB.mIp], name: 'bob', online: true, os: 'UNKNOWN', system: '', unread: 0, note: null,
      trusted: false, trustLimit: null });
  web.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(50), mText: '<b>hi</b>', mTimestamp: '1700000000000' } });
  assert.deepEqual(await stream.next((event) => event.type === 'unread'), { type: 'unread', ip: BOB.mIp, count: 1 });
  const entry = await stream.next((event) => event.type === 'entry');
  assert.equal(entry.entry.text, '<b>hi</b>', 'texts go out as they are: the page sets them as text');
  assert.equal(entry.entry.report, true);

  // Away: what happens meanwhile is in the state a new connection starts from.
  stream.close();
  web.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(51), mText: 'while away', mTimestamp: '1700000000001' } });
  web.parvel.emit('OnPeerUpdate', { peer: { ...BOB, mName: 'robert' } });
  const again = openStream(web.port, web.cookie);
  t.after(() => again.close());
  const caughtUp = await again.next();
  assert.equal(caughtUp.type, 'snapshot');
  assert.deepEqual(caughtUp.peers.map((peer) => [peer.name, peer.unread]), [['robert', 2]]);
  const conversation = await web.get(`/api/conversation?ip=${BOB.mIp}`);
  assert.deepEqual(conversation.json.entries.map((each) => each.text), ['<b>hi</b>', 'while away']);

  // Progress comes per chunk from the engine, to the page a few times a second with the latest figures.
  web.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: { mGuid: GUID(60), mPath: '/x/big.bin', mSize: '1000', mTimestamp: '1', mChecksum: null } });
  await again.next((event) => event.type === 'offer' && event.what === 'offered');
  assert.equal((await web.post('/api/offers/1/accept')).status, 200);
  for (let current = 10; current <= 500; current += 10) {
    web.parvel.emit('OnReceiveProgressFile', { peer: BOB,
      progress: { mGuid: GUID(60), mType: 'RECEIVE', mCurrent: current, mTotal: 1000, mPercentage: current / 10 } });
  }
  const progress = await again.next((event) => event.type === 'offer' && event.offer.current === 500, 3000);
  assert.equal(progress.offer.figures.percent, 50);
  assert.equal(progress.offer.actions.cancel, true);
});

test('a text is READ only once the page reports it shown; texts, retries and bad requests', async (t) => {
  const web = await startWeb(t);
  web.parvel.emit('OnPeerAdd', { peer: BOB });
  web.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(70), mText: 'look', mTimestamp: '1700000000000' } });
  // Fetching the conversation is not seeing it.
  assert.equal((await web.get(`/api/conversation?ip=${BOB.mIp}`)).json.entries[0].report, true);
  assert.equal(web.core.unreadCount(BOB.mIp), 1);
  const shown = await web.post('/api/shown', { ip: BOB.mIp, guids: [GUID(70), 'not-a-guid'] });
  assert.deepEqual(shown.json, { unread: 0 });
  await until(() => web.calls('UpdateMessageStatus').length === 1, 'the READ receipt');
  assert.deepEqual(web.calls('UpdateMessageStatus')[0], [BOB.mIp, { mGuid: GUID(70), mType: Delivery.READ }]);

  const sent = await web.post('/api/text', { ip: BOB.mIp, text: 'hello' });
  assert.equal(sent.status, 200);
  assert.equal(sent.json.status, Delivery.SENDING);
  web.parvel.emit('OnChangeMessageStatus', { peer: BOB, status: { mGuid: sent.json.guid, mType: Delivery.FAILED } });
  assert.equal((await web.post('/api/retry', { ip: BOB.mIp })).status, 200);
  assert.deepEqual(web.calls('SendText').map(([, text]) => text), ['hello', 'hello']);

  const bad = [
    ['/api/text', { ip: '10.1.0.256', text: 'x' }, 400, /IPv4/],
    ['/api/text', { ip: BOB.mIp, text: '   ' }, 400, /the text is missing/],
    ['/api/text', { ip: BOB.mIp, text: 42 }, 400, /the text is missing/],
    ['/api/shown', { ip: BOB.mIp, guids: 'all' }, 400, /list/],
    ['/api/retry', { ip: BOB.mIp }, 400, /nothing failed/],
    ['/api/offers/9/accept', undefined, 400, /no file 9/],
    ['/api/offers/0/accept', undefined, 400, /positive number/],
    ['/api/offers/1/explode', undefined, 404, /no such action/],
    ['/api/online', { online: 'yes' }, 400, /true or false/],
    ['/api/peers', { ip: 'localhost' }, 400, /IPv4/],
    ['/api/send-paths', { ip: BOB.mIp, paths: '/no/such/file' }, 400, /no such file/],
    ['/api/uploads/0123/offer', { ip: BOB.mIp }, 400, /no such upload/],
  ];
  for (const [url, body, status, message] of bad) {
    const answer = await web.post(url, body);
    assert.equal(answer.status, status, url);
    assert.match(answer.json.error, message, url);
  }
  const notJson = await send(web.port, { method: 'POST', url: '/api/text', body: '{"ip":',
    headers: { Cookie: web.cookie, Origin: web.origin } });
  assert.equal(notJson.status, 400);
  // Over the limit, announced or not: a clear answer, not a reset.
  const huge = JSON.stringify({ ip: BOB.mIp, text: 'x'.repeat(1.1 * 1024 * 1024) });
  for (const [how, headers, body] of [['with its length', {}, huge], ['chunked', { 'Transfer-Encoding': 'chunked' }, inPieces(huge)]]) {
    const answer = await send(web.port, { method: 'POST', url: '/api/text', body,
      headers: { Cookie: web.cookie, Origin: web.origin, 'Content-Type': 'application/json', ...headers } });
    assert.equal(answer.status, 413, how);
    assert.match(answer.json.error, /too large/, how);
  }
  // Still serving.
  assert.equal((await web.post('/api/text', { ip: BOB.mIp, text: 'still here' })).status, 200);
});

test('uploaded files are staged under safe names, offered as one, and removed when the offer ends', async (t) => {
  const web = await startWeb(t);
  web.parvel.emit('OnPeerAdd', { peer: BOB });
  const { batch } = (await web.post('/api/uploads')).json;
  const put = (name, bytes) => send(web.port, { method: 'PUT', url: `/api/uploads/${batch}?name=${encodeURIComponent(name)}`, body: bytes,
    headers: { Cookie: web.cookie, Origin: web.origin } });
  assert.equal((await put('../../../etc/passwd', Buffer.from('one'))).status, 200);
  assert.equal((await put('passwd', Buffer.from('two'))).status, 200);
  assert.equal((await put('\u001b[2J.bashrc', Buffer.from('three'))).status, 200);
  const staged = path.join(web.core.options.data, 'staging', batch);
  assert.deepEqual(fs.readdirSync(staged).sort(), ['[2J.bashrc', 'passwd', 'passwd (1)']);
  assert.equal(fs.readFileSync(path.join(staged, 'passwd (1)'), 'utf8'), 'two');

  const offer = (await web.post(`/api/uploads/${batch}/offer`, { ip: BOB.mIp })).json;
  assert.equal(offer.files.length, 3);
  assert.deepEqual(web.calls('SendFileInfo'), ['passwd', 'passwd (1)', '[2J.bashrc'].map((name) => [BOB.mIp, `${staged}/./${name}`]));
  assert.equal((await put('late', Buffer.from('x'))).status, 400, 'an offered batch takes no more files');

  for (const file of web.core.transfers.offers.get(offer.id).files) {
    web.parvel.emit('OnSendProgressFile', { peer: BOB, progress: { mGuid: file.guid, mType: 'SEND', mCurrent: file.size,
      mTotal: file.size, mPercentage: 100 } });
  }
  assert.equal(web.core.transfers.offers.get(offer.id).state, 'done');
  assert.equal(fs.existsSync(staged), false, 'the staged copies are gone once sent');

  // A batch that is never offered goes when the program ends, and so does one left by a crash.
  const { batch: left } = (await web.post('/api/uploads')).json;
  assert.equal(fs.existsSync(path.join(web.core.options.data, 'staging', left)), true);
  web.face.quit();
  assert.equal(fs.existsSync(path.join(web.core.options.data, 'staging')), false);
});

test('a received file opens from the page by its offer, images inline, nothing else of the disk', async (t) => {
  const web = await startWeb(t);
  web.parvel.emit('OnPeerAdd', { peer: BOB });
  const announce = (guid, name, size) => web.parvel.emit('OnReceiveFileInfo', { peer: BOB,
    fileInfo: { mGuid: guid, mPath: `/home/bob/${name}`, mSize: String(size), mTimestamp: '1', mChecksum: null } });
  announce(GUID(80), 'photo.png', PNG.length);
  announce(GUID(81), 'page.html', 20);
  assert.equal((await web.get('/files/1/0')).status, 404, 'not accepted yet');
  await web.post('/api/offers/1/accept');
  await web.post('/api/offers/2/accept');
  const downloads = web.core.options.downloads;
  fs.writeFileSync(path.join(downloads, 'photo.png.part'), PNG);
  fs.writeFileSync(path.join(downloads, 'page.html.part'), '<script>1</script>..');
  assert.equal((await web.get('/files/1/0')).status, 404, 'not complete yet');
  for (const [guid, size] of [[GUID(80), PNG.length], [GUID(81), 20]]) {
    web.parvel.emit('OnReceiveProgressFile', { peer: BOB, progress: { mGuid: guid, mType: 'RECEIVE', mCurrent: size, mTotal: size,
      mPercentage: 100 } });
  }
  const image = await web.get('/files/1/0');
  assert.equal(image.status, 200);
  assert.equal(image.headers['content-type'], 'image/png');
  assert.match(image.headers['content-disposition'], /^inline/);
  assert.match(image.headers['content-security-policy'], /^sandbox/);
  assert.ok(image.bytes.equals(PNG));
  const page = await web.get('/files/2/0');
  assert.equal(page.headers['content-type'], 'application/octet-stream', 'a page from a peer is never run here');
  assert.match(page.headers['content-disposition'], /^attachment; filename\*=UTF-8''page\.html$/);
  for (const url of ['/files/3/0', '/files/1/1', '/files/1/-1', '/files/x/0', '/files/1/%2e%2e', '/files/..%2f..%2fetc/passwd']) {
    assert.notEqual((await web.get(url)).status, 200, url);
  }

  // Only what parvel wrote is served: not what a link put in its place leads to, nor a pipe that would never end.
  const secret = path.join(web.folder, 'secret.txt');
  fs.writeFileSync(secret, 'not a download');
  fs.rmSync(path.join(downloads, 'photo.png'));
  fs.symlinkSync(secret, path.join(downloads, 'photo.png'));
  fs.rmSync(path.join(downloads, 'page.html'));
  execFileSync('mkfifo', [path.join(downloads, 'page.html')]);
  const swapped = [
    ['/files/1/0', 403, /^'photo\.png' in the downloads folder is a symbolic link/],
    ['/files/2/0', 403, /^not a regular file$/],
  ];
  for (const [url, status, message] of swapped) {
    const answer = await web.get(url);
    assert.equal(answer.status, status, url);
    assert.match(answer.json.error, message, url);
    assert.doesNotMatch(answer.text, /not a download/, url);
  }
  fs.rmSync(path.join(downloads, 'photo.png'));
  assert.match((await web.get('/files/1/0')).json.error, /^the file is no longer there$/);
});

// A raw connection that sends `first`, then one more byte every `everyMs`;
// resolves once the server closes it (or after `forMs`, still open), with
// how long it lived and the answer's status line.
function trickle(port, first, { everyMs = 250, forMs = 30000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(port, '127.0.0.1', () => socket.write(first));
    let answer = '';
    socket.on('data', (chunk) => { answer += chunk; });
    socket.on('error', () => {});
    const timer = setInterval(() => socket.writable && socket.write('x'), everyMs);
    const limit = setTimeout(() => socket.destroy(new Error('still open')), forMs);
    socket.on('close', () => {
      clearInterval(timer);
      clearTimeout(limit);
      resolve({ ms: Date.now() - started, open: Date.now() - started >= forMs, status: answer.split('\r\n')[0] });
    });
  });
}

test('the connection budget: strangers beyond their share go oldest first, then the idlest of the page\'s, else the newcomer', () => {
  const stranger = (phase = PHASE.READING) => ({ trusted: false, phase, since: 0 });
  const page = (phase, since) => ({ trusted: true, phase, since });
  const cases = [
    // [what, caps, connections already in, the one that goes (index; 'new' for the newcomer; null for none)]
    ['room for one more stranger', { limit: 4, strangerLimit: 2 }, [stranger()], null],
    ['strangers at their share: the oldest waiting goes', { limit: 4, strangerLimit: 2 }, [stranger(), stranger()], 0],
    ['a stranger being answered is not taken for one waiting', { limit: 4, strangerLimit: 2 },
      [stranger(PHASE.ANSWERING), stranger()], 1],
    ['strangers all being answered: the newcomer', { limit: 4, strangerLimit: 1 }, [stranger(PHASE.ANSWERING)], 'new'],
    ['the page holds all: its connection idle longest', { limit: 3, strangerLimit: 2 },
      [page(PHASE.IDLE, 20), page(PHASE.ANSWERING, 0), page(PHASE.IDLE, 10)], 2],
    ['the page busy on all: the newcomer', { limit: 2, strangerLimit: 2 }, [page(PHASE.ANSWERING, 0), page(PHASE.READING, 0)], 'new'],
  ];
  for (const [what, caps, present, goes] of cases) {
    const budget = new ConnectionBudget(caps);
    present.forEach((connection) => assert.equal(budget.admit(connection), null, what));
    const newcomer = stranger();
    const victim = budget.admit(newcomer);
    assert.equal(victim, goes === null ? null : (goes === 'new' ? newcomer : present[goes]), what);
    assert.ok(budget.size <= caps.limit && budget.strangers() <= caps.strangerLimit, what);
  }
});

test('a flood of connections without the token is cut to its share, oldest first; the page keeps its own and still gets in', async (t) => {
  const web = await startWeb(t);
  const stream = openStream(web.port, web.cookie);
  t.after(() => stream.close());
  assert.equal((await stream.next()).type, 'snapshot');
  const flood = [];
  const closed = new Set();
  t.after(() => flood.forEach((socket) => socket.destroy()));
  const count = STRANGER_LIMIT + 100;
  for (let index = 0; index < count; ++index) {
    const socket = net.connect(web.port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('close', () => closed.add(index));
    flood.push(socket);
    await new Promise((resolve) => socket.once('connect', resolve));
  }
  await until(() => closed.size >= count - STRANGER_LIMIT, 'the strangers beyond their share closed');
  assert.deepEqual([...closed].sort((a, b) => a - b), [...Array(count - STRANGER_LIMIT).keys()], 'the oldest went');
  // The page's event stream is untouched and follows; a new request with the cookie is answered, and one more stranger goes.
  web.parvel.emit('OnPeerAdd', { peer: BOB });
  assert.equal((await stream.next((event) => event.type === 'peer')).peer.name, 'bob');
  assert.equal((await web.get(`/api/conversation?ip=${BOB.mIp}`)).status, 200);
  assert.ok(closed.has(count - STRANGER_LIMIT), 'the oldest stranger left made room');
  assert.ok(web.face.server.watch.budget.strangers() <= STRANGER_LIMIT);
});

test('deadlines: a refused request is answered and closed at once, its body unread; slow headers and bodies are cut off', async (t) => {
  const web = await startWeb(t);
  const { port, origin, cookie } = web;
  const post = (extra) => `POST /api/text HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: ${origin}\r\n${extra}\r\n`;
  const cases = [
    // [what, sent first, the answer, refused at once]
    ['no token, a body announced by its length', post('Content-Length: 1000000\r\n'), /^HTTP\/1\.1 403 /, true],
    ['no token, a chunked body', `${post('Transfer-Encoding: chunked\r\n')}1\r\n`, /^HTTP\/1\.1 403 /, true],
    ['no token, a foreign Host', `POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 9999\r\n\r\n`, /^HTTP\/1\.1 421 /, true],
    ['headers that trickle', 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ', /^$/, false],
    ['the token, a body that trickles', `${post(`Cookie: ${cookie}\r\nContent-Length: 100000\r\n`)}{`, /^$/, false],
  ];
  const outcomes = await Promise.all(cases.map(([, first]) => trickle(port, first)));
  cases.forEach(([what, , answer, atOnce], index) => {
    const { ms, open, status } = outcomes[index];
    assert.equal(open, false, `${what}: closed`);
    assert.match(status, answer, what);
    // Closed at once, or at the read deadline and not before it.
    assert.equal(ms < READ_GRACE_MS, atOnce, `${what}: closed after ${ms} ms`);
    t.diagnostic(`${what}: closed after ${ms} ms`);
  });
  // Still serving.
  assert.equal((await web.get('/api/conversation?ip=10.1.0.2')).status, 200);
});

test('a port that is taken is reported, and the engine is stopped again', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const taken = http.createServer();
  await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
  t.after(() => taken.close());
  const parvel = fakeParvel();
  const core = new Core({ parvel, storage: realStorage(),
    options: { data: path.join(folder, 'data'), downloads: path.join(folder, 'downloads'), name: null } });
  const errors = { text: '', write(chunk) { this.text += chunk; } };
  const face = new WebFace({ core, output: errors, errors, port: taken.address().port, openBrowser: false });
  const exitCode = process.exitCode;
  t.after(() => { process.exitCode = exitCode; });
  await face.start();
  assert.match(errors.text, /cannot serve the web interface on 127\.0\.0\.1:\d+: .*EADDRINUSE.* \(choose another with --port N\)/);
  assert.equal(process.exitCode, 1);
  assert.deepEqual(parvel.calls.map(([name]) => name).filter((name) => ['Start', 'Stop'].includes(name)), ['Stop']);
});

test('the page answers an identity change with its buttons, runs what is typed with a "/" as a command, and shows hidden characters', async (t) => {
  const parvel = securingParvel();
  const web = await startWeb(t, { parvel });
  const stream = openStream(web.port, web.cookie);
  t.after(() => stream.close());
  await stream.next((event) => event.type === 'snapshot');
  parvel.emit('OnPeerAdd', { peer: { ...BOB, mName: 'bob\u202eexe.fdp' } });
  const shown = await stream.next((event) => event.type === 'peer');
  assert.equal(shown.peer.name, 'bob<U+202E>exe.fdp');

  parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: 'b'.repeat(64), mCode: '99999 1' });
  parvel.changeIdentity({ known: parvel.states.get(BOB.mIp), seenFingerprint: '' });
  const warning = await stream.next((event) => event.type === 'notice');
  assert.deepEqual([warning.notice.level, warning.notice.ip, warning.notice.actions], ['error', BOB.mIp, ['verify', 'forget']]);
  const changed = await web.get('/api/conversation?ip=10.1.0.2');
  assert.equal(changed.status, 200);
  assert.equal(web.core.identityChanges.has(BOB.mIp), true);

  // "/verify 1" typed in the page shows the codes; it is not a text for the peer.
  const typed = await web.post('/api/command', { ip: BOB.mIp, line: '/verify 1' });
  assert.deepEqual([typed.status, typed.json.ok], [200, true]);
  const codes = await stream.next((event) => event.type === 'notice');
  assert.match(codes.notice.text, /11111 22222 33333 44444 55555 66666.*99999 1.*now shows no key \(it spoke without encryption\): \/forget 1 accepts it/);
  assert.deepEqual(codes.notice.actions, ['forget']);
  assert.equal(web.calls('SendText').length, 0);

  // The buttons: accept the new key, then confirm the codes.
  assert.equal((await web.post('/api/forget', { ip: BOB.mIp })).status, 200);
  assert.deepEqual(web.calls('ForgetPeer'), [[BOB.mIp]]);
  const again = await stream.next((event) => event.type === 'peer');
  assert.equal(again.peer.identityChanged, false);
  parvel.states.set(BOB.mIp, { mIp: BOB.mIp, mEncrypted: true, mVerified: false, mFingerprint: 'c'.repeat(64), mCode: '12345 2' });
  assert.equal((await web.post('/api/verify', { ip: BOB.mIp, confirm: false })).status, 200);
  assert.deepEqual((await stream.next((event) => event.type === 'notice' && /Codes/.test(event.notice.text))).notice.actions, ['confirm']);
  assert.equal((await web.post('/api/verify', { ip: BOB.mIp, confirm: true })).status, 200);
  assert.deepEqual(web.calls('MarkPeerVerified'), [[BOB.mIp]]);
  parvel.states.delete(BOB.mIp);
  const refused = await web.post('/api/forget', { ip: BOB.mIp });
  assert.equal(refused.status, 400);
  assert.match(refused.json.error, /no key is known/);

  // Other commands: a mistake is told, "//" sends a text that starts with "/".
  const unknown = await web.post('/api/command', { ip: BOB.mIp, line: '/frobnicate' });
  assert.equal(unknown.json.ok, false);
  assert.equal((await stream.next((event) => event.type === 'notice' && /unknown command/.test(event.notice.text))).notice.text,
    "unknown command '/frobnicate' (try /help)");
  await web.post('/api/command', { ip: BOB.mIp, line: '//etc is a folder' });
  assert.deepEqual(web.calls('SendText'), [[BOB.mIp, '/etc is a folder']]);
  await web.post('/api/command', { ip: BOB.mIp, line: '/help' });
  assert.ok(await stream.next((event) => event.type === 'notice' && /\/verify N \[yes\]/.test(event.notice.text)));

  // Texts keep their lines; what would reorder or hide them is shown by name.
  parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(9), mText: 'two\nlines\u200b\u2066', mTimestamp: '1' } });
  const entry = await stream.next((event) => event.type === 'entry');
  assert.equal(entry.entry.text, 'two\nlines<U+200B><U+2066>');
});
