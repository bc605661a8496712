'use strict';
// The web face: the application's core served to a page in the local
// browser. The core's changes go to every open page as events; the page's
// requests are the routes below, each a call of the core. Like the terminal
// faces it keeps nothing of the messenger's state itself, only what a web
// face has of its own: the server, the files that pages uploaded, and how
// often progress is passed on.

const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { pipeline } = require('node:stream/promises');
const { IPV4 } = require('../core/core.js');
const { Transfer } = require('../core/states.js');
const { refuseLinks, linkError } = require('../core/downloads.js');
const { WebServer, RequestError } = require('./server.js');
const { Staging } = require('./staging.js');
const security = require('./security.js');
const view = require('../core/viewmodel.js');
const { helpText } = require('../core/commands.js');
const { parseSize } = require('../cli/commands.js');
const QRCode = require('qrcode');

const PROGRESS_EVERY_MS = 200;
const NOTICES_KEPT = 50;
const QUIT_GRACE_MS = 2000;
const GUIDS_AT_ONCE = 10000;

// A peer is named by its address, or by the key of a device not heard of in
// this run (a conversation of an earlier run).
function ipOf(value) {
  if (typeof value !== 'string' || !(IPV4.test(value) || /^[0-9a-f]{64}$/.test(value))) {
    throw new RequestError(400, 'a peer is named by its IPv4 address');
  }
  return value;
}

function textOf(value, what) {
  if (typeof value !== 'string' || value.trim() === '') {
    throw new RequestError(400, `${what} is missing`);
  }
  return value;
}

function numberOf(value, what) {
  if (!/^[1-9][0-9]{0,8}$/.test(String(value))) {
    throw new RequestError(400, `${what} must be a positive number`);
  }
  return Number(value);
}

// What the page may do with an offer, by the name in its request.
const OFFER_ACTIONS = {
  accept: (transfers, id) => transfers.accept(id),
  decline: (transfers, id) => transfers.decline(id),
  cancel: (transfers, id) => transfers.cancel(id),
  resume: (transfers, id) => transfers.resume(id),
};

class WebFace {
  constructor({ core, output, errors = output, exit = null, port, env = {}, fs = require('node:fs'), timers = globalThis,
    now = () => Date.now(), openBrowser = true }) {
    this.core = core;
    this.output = output;
    this.errors = errors;
    this.exit = exit;
    this.env = env;
    this.fs = fs;
    this.timers = timers;
    this.now = now;
    this.openBrowser = openBrowser;
    this.notices = [];
    this.progressSent = new Map();
    this.progressPending = new Map();
    // Offers made from uploaded files: the staging batch to remove when they end.
    this.uploads = new Map();
    this.quitting = false;
    this.askedToLeave = false;
    this.sharedBatch = null;
    // A face attached to the service shares the data folder with other faces: its uploads have a folder of their own.
    this.staging = new Staging({ folder: path.join(core.options.data, 'staging', ...(core.attached ? [`face-${process.pid}`] : [])), fs });
    this.server = new WebServer({
      port, routes: this.routes(), snapshot: () => view.snapshot(core, this.notices),
    });
  }

  // Answers a promise that settles once the server listens (or could not).
  start() {
    try {
      this.staging.start();
    } catch (error) {
      this.errors.write(`parvel: cannot prepare the folder for uploads ${this.staging.folder}: ${error.message}\n`);
      process.exitCode = 1;
      this.quit({ quiet: true });
      return Promise.resolve();
    }
    this.started = this.server.listen().then(() => {
      this.unsubscribe = this.core.on((change) => this.onChange(change));
      this.core.start();
      this.core.reportStart();
      this.output.write(`parvel: the web interface is at ${this.server.entry}\n` +
        'Open it in a browser on this machine (the address carries a secret token). Ctrl-C stops parvel.\n');
      if (this.openBrowser) {
        this.launchBrowser();
      }
    }, (error) => {
      this.errors.write(`parvel: cannot serve the web interface on 127.0.0.1:${this.server.port}: ${error.message}` +
        `${error.code === 'EADDRINUSE' ? ' (choose another with --port N)' : ''}\n`);
      process.exitCode = 1;
      this.quit({ quiet: true });
    });
    return this.started;
  }

  // Where a desktop session is, its default browser opens the page. The
  // address goes through a private file, not through the command line that
  // every user of the machine can read.
  launchBrowser() {
    if (!this.env.DISPLAY && !this.env.WAYLAND_DISPLAY) {
      return;
    }
    try {
      this.launchFolder = this.fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-web-'));
      const file = path.join(this.launchFolder, 'open.html');
      this.fs.writeFileSync(file, `<!doctype html><meta http-equiv="refresh" content="0; url=${this.server.entry}">\n`, { mode: 0o600 });
      const child = spawn('xdg-open', [file], { detached: true, stdio: 'ignore' });
      child.on('error', () => {});
      child.unref();
    } catch {
      // The printed address is there.
    }
  }

  // --- the core's changes, to the pages -------------------------------------

  publish(event) {
    this.server.publish(event);
  }

  onChange(change) {
    if (this.quitting) {
      return;
    }
    switch (change.type) {
      case 'self':
        this.publish({ type: 'self', self: view.selfView(this.core.self()) });
        break;
      case 'peer':
        this.publish({ type: 'peer', peer: view.peerView(this.core, change.peer), fresh: change.fresh });
        break;
      case 'unread':
        this.publish({ type: 'unread', ip: this.core.addressOf(change.ip), count: change.count });
        break;
      case 'entry':
        this.publish({ type: 'entry', ip: this.core.addressOf(change.ip), entry: view.entryView(change.entry), added: change.added });
        break;
      case 'entries':
        this.publish({ type: 'entries', ip: this.core.addressOf(change.ip) });
        break;
      case 'offer':
        this.offerChanged(change);
        break;
      case 'notice': {
        const notice = view.noticeView(change.notice);
        this.notices.push(notice);
        this.notices.splice(0, Math.max(0, this.notices.length - NOTICES_KEPT));
        this.publish({ type: 'notice', notice });
        break;
      }
      case 'share':
        this.shareChanged(change);
        break;
      default:
        break;
    }
  }

  // A link for browsers: the page shows it, its transfers, its end. Files
  // the page uploaded to share go once the share ends.
  shareChanged({ kind, what, share, transfer, text }) {
    if (what === 'ended' && this.sharedBatch) {
      this.staging.remove(this.sharedBatch);
      this.sharedBatch = null;
    }
    this.publish({ type: 'share', kind, what, share: what === 'ended' ? null : view.shareView(share), ...(transfer ? { transfer } : {}),
      ...(text ? { text } : {}) });
  }

  // Starts the share of typed paths or of a batch the page uploaded.
  async startShare(body) {
    let batch = null;
    let paths;
    if (typeof body.batch === 'string') {
      batch = body.batch;
      paths = this.staging.take(batch).files.map((file) => file.path);
    } else {
      paths = this.core.shares.paths(textOf(body.paths, 'a path'));
    }
    try {
      const share = await this.core.shares.start('share', { paths, once: body.once === true, pin: body.pin === true });
      this.sharedBatch = batch;
      return view.shareView(share);
    } catch (error) {
      if (batch) {
        this.staging.remove(batch);
      }
      throw new RequestError(400, error.message);
    }
  }

  async startInbox(body) {
    const maxSize = body.maxSize === undefined || body.maxSize === null || body.maxSize === '' ? undefined : parseSize(String(body.maxSize));
    if (maxSize === null) {
      throw new RequestError(400, 'the largest size must be like 500M or 2G');
    }
    try {
      return view.shareView(await this.core.shares.start('inbox', { maxSize, pin: body.pin === true }));
    } catch (error) {
      throw new RequestError(400, error.message);
    }
  }

  // The link's QR code, as an image of this page's own origin.
  async shareCode({ params, response }) {
    const share = this.core.shares.get(params.kind === 'inbox' ? 'inbox' : 'share');
    if (!share || !['share', 'inbox'].includes(params.kind)) {
      throw new RequestError(404, 'no such link is open');
    }
    const svg = await QRCode.toString(share.link, { type: 'svg', margin: 2 });
    response.writeHead(200, {
      ...security.COMMON_HEADERS, 'Content-Type': 'image/svg+xml', 'Content-Security-Policy': security.FILE_POLICY, 'Cache-Control': 'no-store',
    });
    response.end(svg);
  }

  // Progress comes once per chunk: a page gets it a few times a second,
  // always with the latest figures; every other change at once.
  offerChanged({ offer, what }) {
    if (what === 'progress' || what === 'file-done') {
      const last = this.progressSent.get(offer.id) ?? -Infinity;
      const wait = PROGRESS_EVERY_MS - (this.now() - last);
      if (wait > 0) {
        if (!this.progressPending.has(offer.id)) {
          this.progressPending.set(offer.id, this.timers.setTimeout(() => {
            this.progressPending.delete(offer.id);
            this.sendOffer(offer, 'progress');
          }, wait));
        }
        return;
      }
    }
    this.sendOffer(offer, what);
    if ([Transfer.DONE, Transfer.CANCELLED, Transfer.DECLINED].includes(offer.state) && this.uploads.has(offer.id)) {
      this.staging.remove(this.uploads.get(offer.id));
      this.uploads.delete(offer.id);
    }
  }

  sendOffer(offer, what) {
    if (this.quitting) {
      return;
    }
    this.timers.clearTimeout(this.progressPending.get(offer.id));
    this.progressPending.delete(offer.id);
    this.progressSent.set(offer.id, this.now());
    this.publish({ type: 'offer', what, offer: view.offerView(this.core, offer) });
  }

  // What the commands that show something do when typed in the page: the
  // page lists peers and transfers and holds the whole conversation already.
  commandFace() {
    const tell = (message) => this.core.notice({ kind: 'info', message });
    return {
      showHelp: () => tell(helpText().join('\n')),
      showPeers: () => tell('The peers are listed on the left.'),
      showTransfers: () => tell('The transfers are listed on the right.'),
      showHistory: () => tell('The page holds the conversation: scroll up to see more of it.'),
      quit: () => tell('parvel stops where it runs (Ctrl-C there); closing this tab leaves it running.'),
    };
  }

  // What was uploaded goes with this face, but the service goes on sending
  // what an attached face offered.
  clearStaging() {
    if (!this.core.attached) {
      this.staging.clear();
      return;
    }
    const offered = new Set(this.uploads.values());
    for (const batch of [...this.staging.batches.keys()].filter((id) => !offered.has(id))) {
      this.staging.remove(batch);
    }
  }

  // --- the page's requests --------------------------------------------------

  routes() {
    const core = this.core;
    return {
      'GET /api/conversation': {
        run: ({ query }) => {
          const ip = ipOf(query.get('ip'));
          return { ip, entries: core.conversation(ip).map(view.entryView) };
        },
      },
      'POST /api/text': { body: 'json', run: async ({ body }) => view.entryView(await core.sendText(textOf(body.text, 'the text'), ipOf(body.ip))) },
      'POST /api/shown': {
        body: 'json',
        run: ({ body }) => {
          const ip = ipOf(body.ip);
          if (!Array.isArray(body.guids) || body.guids.length > GUIDS_AT_ONCE || !body.guids.every((guid) => typeof guid === 'string')) {
            throw new RequestError(400, 'guids must be a list of texts');
          }
          core.markShown(ip, body.guids);
          return { unread: core.unreadCount(ip) };
        },
      },
      'POST /api/retry': { body: 'json', run: ({ body }) => core.retry(ipOf(body.ip)) },
      'POST /api/send-paths': {
        body: 'json',
        run: async ({ body }) => view.offerView(core, await core.sendFiles(textOf(body.paths, 'a path'), ipOf(body.ip))),
      },
      'POST /api/uploads': { run: () => ({ batch: this.staging.create() }) },
      'PUT /api/uploads/:batch': {
        body: 'stream',
        run: async ({ params, query, request }) => {
          await this.staging.receive(params.batch, textOf(query.get('name'), 'the file name'), request);
          return { ok: true };
        },
      },
      'POST /api/uploads/:batch/offer': {
        body: 'json',
        run: async ({ params, body }) => {
          const ip = ipOf(body.ip);
          const chosen = this.staging.take(params.batch);
          let offer;
          try {
            offer = await core.transfers.offerFiles(ip, chosen);
          } catch (error) {
            this.staging.remove(params.batch);
            throw error;
          }
          this.uploads.set(offer.id, params.batch);
          return view.offerView(core, offer);
        },
      },
      'DELETE /api/uploads/:batch': { run: ({ params }) => this.staging.remove(params.batch) },
      'POST /api/offers/:id/:action': {
        run: async ({ params }) => {
          const act = Object.hasOwn(OFFER_ACTIONS, params.action) ? OFFER_ACTIONS[params.action] : null;
          if (!act) {
            throw new RequestError(404, 'no such action');
          }
          const id = numberOf(params.id, 'an offer');
          await act(core.transfers, id);
          return view.offerView(core, core.transfers.get(id));
        },
      },
      'POST /api/name': { body: 'json', run: ({ body }) => core.rename(textOf(body.name, 'the name')) },
      // A line typed in the page that starts with "/": the command runs for
      // the conversation the page has open; its answer comes as a notice.
      'POST /api/command': {
        body: 'json',
        run: ({ body }) => {
          const line = textOf(body.line, 'the command');
          if (body.ip !== undefined && body.ip !== null) {
            core.current = core.keyOf(ipOf(body.ip));
          }
          return core.execute(line, this.commandFace());
        },
      },
      'POST /api/verify': {
        body: 'json',
        run: ({ body }) => core.verify(`${ipOf(body.ip)}${body.confirm === true ? ' yes' : ''}`),
      },
      'POST /api/forget': { body: 'json', run: ({ body }) => core.forgetKey(ipOf(body.ip)) },
      // The page's switch; its answer (or why a peer cannot be trusted) comes as a notice.
      'POST /api/trust': {
        body: 'json',
        run: ({ body }) => core.execute(`/${body.trusted === true ? 'trust' : 'untrust'} ${ipOf(body.ip)}`, this.commandFace()),
      },
      'POST /api/online': {
        body: 'json',
        run: ({ body }) => {
          if (typeof body.online !== 'boolean') {
            throw new RequestError(400, 'online must be true or false');
          }
          core.setOnline(body.online);
        },
      },
      'POST /api/peers': { body: 'json', run: ({ body }) => core.addPeer(ipOf(body.ip)) },
      'POST /api/discover': { run: () => core.discover() },
      'GET /files/:id/:index': { run: (context) => this.serveFile(context) },
      'POST /api/share': { body: 'json', run: ({ body }) => this.startShare(body) },
      'POST /api/inbox': { body: 'json', run: ({ body }) => this.startInbox(body) },
      'POST /api/share/stop': {
        body: 'json',
        run: ({ body }) => {
          try {
            core.shares.stop(body.kind === 'inbox' ? 'inbox' : 'share');
          } catch (error) {
            throw new RequestError(404, error.message);
          }
        },
      },
      'GET /api/share/:kind/qr.svg': { run: (context) => this.shareCode(context) },
    };
  }

  // A received file, by its offer and place in it: no path from the page
  // reaches the file system, and only the file parvel wrote is served, never
  // what a link put in its place leads to. Images are shown; everything else is saved.
  serveFile({ params, response }) {
    const offer = this.core.transfers.offers.get(numberOf(params.id, 'an offer'));
    const index = Number(params.index);
    const file = Number.isInteger(index) ? offer?.files[index] : null;
    const opened = file ? view.offerView(this.core, offer).files[index] : null;
    if (!opened?.url) {
      throw new RequestError(404, 'no such received file');
    }
    const descriptor = this.openReceived(file.path);
    const type = view.imageType(file.name);
    response.writeHead(200, {
      ...security.COMMON_HEADERS, 'Content-Type': type ?? 'application/octet-stream', 'Content-Length': this.fs.fstatSync(descriptor).size,
      'Content-Disposition': `${type ? 'inline' : 'attachment'}; filename*=UTF-8''${encodeURIComponent(path.basename(file.path))}`,
      'Content-Security-Policy': security.FILE_POLICY, 'Cache-Control': 'no-store',
    });
    // A page that goes away mid-file closes the file too.
    return pipeline(this.fs.createReadStream(null, { fd: descriptor }), response);
  }

  // Opens a received file for reading, answers its descriptor. No link is
  // followed, and nothing but a regular file is read (a pipe would never end).
  openReceived(file) {
    const downloads = this.core.options.downloads;
    const { O_RDONLY, O_NOFOLLOW, O_NONBLOCK } = this.fs.constants;
    let descriptor;
    try {
      refuseLinks(this.fs, downloads, file);
      descriptor = this.fs.openSync(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    } catch (error) {
      if (error.code === 'ELOOP') {
        // Found by the open itself: a link put there after the look.
        throw new RequestError(403, error.syscall === 'open' ? linkError(downloads, file).message : error.message);
      }
      throw new RequestError(404, error.code === 'ENOENT' ? 'the file is no longer there' : `cannot read it (${error.code ?? error.message})`);
    }
    if (!this.fs.fstatSync(descriptor).isFile()) {
      this.fs.closeSync(descriptor);
      throw new RequestError(403, 'not a regular file');
    }
    return descriptor;
  }

  // --- what only a face does ------------------------------------------------

  showHelp() {}

  showPeers() {}

  showTransfers() {}

  showHistory() {}

  // Ctrl-C: while files are moving it asks once before leaving.
  interrupt() {
    if (this.core.hasRunningTransfers() && !this.askedToLeave) {
      this.askedToLeave = true;
      this.output.write('\nA transfer is running: press Ctrl-C again to stop it and leave.\n');
      return;
    }
    this.quit();
  }

  quit({ quiet = false } = {}) {
    if (this.quitting) {
      return;
    }
    this.quitting = true;
    if (!quiet) {
      this.output.write('Leaving...\n');
    }
    this.unsubscribe?.();
    for (const timer of this.progressPending.values()) {
      this.timers.clearTimeout(timer);
    }
    this.publish({ type: 'stopped' });
    this.server.close();
    try {
      this.core.stop();
    } catch (error) {
      this.errors.write(`parvel: ${error.message}\n`);
    }
    try {
      this.clearStaging();
      if (this.launchFolder) {
        this.fs.rmSync(this.launchFolder, { recursive: true, force: true });
      }
    } catch (error) {
      this.errors.write(`parvel: ${error.message}\n`);
    }
    if (!quiet) {
      this.output.write(`${this.core.farewell ?? 'parvel stopped.'}\n`);
    }
    if (this.exit) {
      setTimeout(this.exit, QUIT_GRACE_MS).unref();
    }
  }
}

module.exports = { WebFace, OFFER_ACTIONS };
