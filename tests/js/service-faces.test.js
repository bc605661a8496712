'use strict';
// Faces attached to a service: each holds the service's core as a remote
// core and renders it as it renders a core of its own. The service here is
// the control server over a core with a stand-in engine (no network).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { makeCore, BOB, GUID, offerOf } = require('./app-fakes.js');
const { waitFor } = require('./service-support.js');
const { ControlServer } = require('../../app/src/service/server.js');
const { createHandlers, dispatcher } = require('../../app/src/service/handlers.js');
const { ChangeFeed } = require('../../app/src/service/feed.js');
const { connectControl } = require('../../app/src/service/client.js');
const { RemoteCore } = require('../../app/src/service/remotecore.js');
const viewmodel = require('../../app/src/core/viewmodel.js');
const http = require('node:http');

async function serve(t) {
  const app = makeCore(t);
  app.core.options.downloads = path.join(app.folder, 'downloads');
  const socketPath = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-faces-')), 'control.sock');
  const server = new ControlServer({ socketPath, credentialsOf: () => ({ uid: process.getuid() }), handle: () => {} });
  await server.listen();
  const feed = new ChangeFeed(app.core, (record, client) => server.broadcast(record, client));
  server.handle = dispatcher(createHandlers({ core: app.core, server, feed, startedAt: 0 }));
  app.core.on((change) => feed.push(change));
  t.after(() => {
    server.close();
    fs.rmSync(path.dirname(socketPath), { recursive: true, force: true });
  });
  const attach = async (cwd) => {
    const remote = await RemoteCore.attach(await connectControl(socketPath), { home: os.homedir(), cwd });
    t.after(() => remote.stop());
    remote.changes = [];
    remote.on((change) => remote.changes.push(change));
    return remote;
  };
  return { ...app, server, attach };
}

// What a face draws from a core, without the figures that move with the clock.
function drawn(core) {
  const shown = viewmodel.snapshot(core, []);
  shown.offers = shown.offers.map(({ rate, left, figures, ...offer }) => offer);
  return { ...shown, hints: viewmodel.commandHints(core) };
}

test('faces attached at once see what the service sees, as its own faces would draw it', async (t) => {
  const service = await serve(t);
  const [terminal, page] = [await service.attach(), await service.attach()];
  service.parvel.emit('OnPeerAdd', { peer: BOB });
  service.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(50), mText: 'hi \u001b[2J there', mTimestamp: '1' } });
  service.parvel.emit('OnReceiveFileInfo', { peer: BOB, fileInfo: offerOf(GUID(51), '/tmp/./notes.txt') });
  service.timers.runTimeouts();
  await waitFor(() => [terminal, page].every((face) => face.transfers.offers.all().length === 1), 'the offer to reach both faces');
  for (const face of [terminal, page]) {
    assert.deepEqual(drawn(face), drawn(service.core));
    assert.equal(face.conversation(BOB.mIp)[0].text, 'hi ␛[2J there');
    assert.ok(face.changes.some((change) => change.type === 'entry' && change.entry.guid === GUID(50)));
  }

  // Accepted in the page: the terminal's prompt for it ends.
  assert.ok(viewmodel.commandHints(terminal).some((hint) => hint.startsWith('/accept')));
  page.execute('/accept 1', {});
  await waitFor(() => !viewmodel.commandHints(terminal).some((hint) => hint.startsWith('/accept')), 'the terminal to see the offer accepted');
  assert.equal(terminal.transfers.get(1).phase, service.core.transfers.get(1).phase);
  assert.deepEqual(drawn(terminal), drawn(service.core));
});

test('each face has its own open chat; what it types goes to that chat', async (t) => {
  const service = await serve(t);
  service.parvel.emit('OnPeerAdd', { peer: BOB });
  const [terminal, page] = [await service.attach(), await service.attach()];
  assert.equal(terminal.execute('/chat bob', {}).ok, true);
  terminal.execute('from the terminal', {});
  await waitFor(() => page.conversation(BOB.mIp).some((entry) => entry.text === 'from the terminal'), 'the text to show in the page');
  assert.deepEqual(service.calls('SendText'), [[BOB.mIp, 'from the terminal']]);
  assert.equal(service.core.current ?? null, null);

  assert.deepEqual(page.execute('no chat here', {}), { ok: false, keepInput: true });
  assert.match(page.changes.at(-1).notice.message, /no chat open/);
  assert.ok(!terminal.changes.some((change) => change.type === 'notice' && /no chat open/.test(change.notice.message)));

  // A command the service refuses is told to the face that typed it.
  terminal.execute('/accept 7', {});
  await waitFor(() => terminal.changes.some((change) => change.type === 'notice' && change.notice.kind === 'error'), 'the refusal');
  assert.ok(!page.changes.some((change) => change.type === 'notice' && change.notice.kind === 'error' && !/no chat open/.test(change.notice.message)));

  // So is what a command answers: the page's search is not told in the terminal, and the rename both see as a change.
  page.execute('/discover', {});
  terminal.execute('/name carol', {});
  await waitFor(() => page.changes.some((change) => change.type === 'self'), 'the page to see the new name');
  await waitFor(() => terminal.changes.some((change) => change.type === 'notice' && change.notice.kind === 'renamed'), 'the terminal\'s answer');
  assert.ok(page.changes.some((change) => change.type === 'notice' && change.notice.kind === 'looking'));
  assert.ok(!terminal.changes.some((change) => change.type === 'notice' && change.notice.kind === 'looking'));
  assert.ok(!page.changes.some((change) => change.type === 'notice' && change.notice.kind === 'renamed'));
});

test('a face that goes away leaves the service serving the others', async (t) => {
  const service = await serve(t);
  const [gone, staying] = [await service.attach(), await service.attach()];
  gone.client.socket.destroy();
  service.parvel.emit('OnPeerAdd', { peer: BOB });
  service.parvel.emit('OnReceiveText', { peer: BOB, text: { mGuid: GUID(60), mText: 'still here', mTimestamp: '1' } });
  await waitFor(() => staying.conversation(BOB.mIp).length === 1, 'the text to reach the face that stayed');
  const late = await service.attach();
  assert.equal(late.conversation(BOB.mIp)[0].text, 'still here');
});

function fetchText(link) {
  return new Promise((resolve, reject) => {
    http.get(link, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    }).on('error', reject).setTimeout(10000, function timedOut() { this.destroy(new Error('no answer')); });
  });
}

test('links for browsers are served by the service: a face opens one with a path typed in its own folder, every face shows it, another stops it', async (t) => {
  const service = await serve(t);
  service.core.options.shareAddresses = ['127.0.0.1'];
  t.after(() => service.core.shares.stopAll());
  const here = path.join(service.folder, 'where the terminal is');
  fs.mkdirSync(here);
  fs.writeFileSync(path.join(here, 'notes.txt'), 'typed where the face is');
  const [terminal, page] = [await service.attach(() => here), await service.attach()];

  terminal.execute('/share notes.txt', {});
  const started = (face) => face.changes.find((change) => change.type === 'share' && change.what === 'started');
  await waitFor(() => started(terminal) && started(page), 'the link to show in both faces');
  const { share } = started(page);
  assert.match(share.heading, /Sharing 1 file \(23 B\)/);
  assert.equal(viewmodel.shareView(share).files, 1);
  assert.equal(page.shares.get('share').link, share.link);
  const fetched = await fetchText(share.link);
  assert.equal(fetched.status, 200);
  assert.match(fetched.body, /notes\.txt/);

  // The page stops it; an inbox opened from the page answers its view.
  await page.shares.stop('share');
  await waitFor(() => [terminal, page].every((face) => face.shares.get('share') === null), 'the link to end in both faces');
  const inbox = await page.shares.start('inbox', { maxSize: 1024 });
  assert.equal(inbox.kind, 'inbox');
  assert.equal(viewmodel.shareView(inbox).maxSize, '1.0 KiB');
  await waitFor(() => terminal.shares.get('inbox')?.link === inbox.link, 'the inbox in the terminal');
  await assert.rejects(page.shares.start('share', { paths: ['relative.txt'] }), /must be absolute/);
});
