'use strict';
// Serves a share (the files of a FileSet, each alone or a folder as one zip)
// or an inbox (an upload page whose files land in the downloads folder) to
// browsers on the network, on this machine's LAN addresses and a port of its
// own. A request names the link's token as the first component of its path,
// the host it was sent to (one of those served), and then one of a few fixed
// routes; files are named by number. Every transfer is reported as it goes
// ('transfer' events), and the share ends when asked, at its time limit, or
// once every file was downloaded when it was for one download ('end').

const EventEmitter = require('node:events');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const { Readable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const security = require('../web/security.js');
const { ShareAccess } = require('./access.js');
const { ConnectionWatch } = require('../web/connectionwatch.js');
const { FileSet } = require('./fileset.js');
const { zipOf } = require('./zip.js');
const pages = require('./pages.js');

const DEFAULT_MINUTES = 15;
const PROGRESS_EVERY_MS = 250;
const READ_CHUNK = 512 * 1024;
const PIN_BODY_LIMIT = 64;
// What a client still sends of a body we refused is read and dropped up to
// this much, so that it reads our answer instead of a reset.
// After the last download of a one-time share, the answers still on their way get this long.
const LAST_ANSWER_GRACE_MS = 2000;

function plainAddress(address) {
  return String(address ?? '').replace(/^::ffff:/, '');
}

// "attachment" with the name as ASCII for old browsers and as UTF-8 for the rest.
function attachment(name) {
  const clean = name.replace(/[\u0000-\u001f\u007f]/g, '');
  const ascii = clean.replace(/[^\x20-\x7e]|["\\%]/g, '_');
  const encoded = encodeURIComponent(clean).replace(/['()*]/g, (character) => `%${character.charCodeAt(0).toString(16).toUpperCase()}`);
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encoded}`;
}

class ShareServer extends EventEmitter {
  // mode 'share' with set (a FileSet), or 'inbox' with inbox (an InboxWriter).
  // tls: { key, cert } for https. addresses: the IPv4 addresses to serve on.
  constructor({
    mode, set = null, inbox = null, addresses, port = 0, pin = null, minutes = DEFAULT_MINUTES, once = false, tls = null,
    machine = 'this machine', token, now = () => Date.now(),
  }) {
    super();
    Object.assign(this, { mode, set, inbox, addresses, port, tls, machine, now });
    this.oneDownload = once;
    this.limitMs = minutes * 60 * 1000;
    this.access = new ShareAccess({ token, pin, now });
    this.watch = new ConnectionWatch({ now });
    this.assets = pages.loadAssets();
    this.servers = [];
    this.hosts = new Set();
    this.claimed = new Set();
    this.delivered = new Set();
    this.transfers = 0;
    this.stopped = false;
    this.timer = null;
  }

  get scheme() {
    return this.tls ? 'https' : 'http';
  }

  // The addresses to open, one per address served; the first is the one to show.
  get links() {
    return this.addresses.map((address) => `${this.scheme}://${address}:${this.port}/${this.access.token}/`);
  }

  async start() {
    for (const address of this.addresses) {
      const server = this.tls
        ? https.createServer({ ...this.tls, minVersion: 'TLSv1.2', handshakeTimeout: 10000 }, (request, response) => this.handle(request, response))
        : http.createServer((request, response) => this.handle(request, response));
      if (this.tls) {
        server.on('connection', (socket) => this.watch.limitAddress(socket));
        server.on('secureConnection', (socket) => this.watch.track(socket));
      } else {
        server.on('connection', (socket) => this.watch.admit(socket));
      }
      // Uploads take as long as their bytes keep coming: the watch holds every read to its deadline.
      server.requestTimeout = 0;
      server.on('tlsClientError', (_error, socket) => socket.destroy());
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(this.port, address, () => {
          server.off('error', reject);
          resolve();
        });
      });
      // Every address on the same port: the first one's, when the system chose it.
      this.port = server.address().port;
      this.servers.push(server);
    }
    const defaultPort = this.tls ? 443 : 80;
    for (const address of this.addresses) {
      this.hosts.add(`${address}:${this.port}`);
      if (this.port === defaultPort) {
        this.hosts.add(address);
      }
    }
    this.watch.start();
    this.endsAt = this.now() + this.limitMs;
    this.timer = setTimeout(() => this.stop('time'), this.limitMs);
    return this.links;
  }

  // reason: 'stopped' (asked), 'time' (the limit), 'once' (every file downloaded).
  stop(reason = 'stopped', { graceMs = 0 } = {}) {
    if (this.stopped) {
      return;
    }
    this.stopped = true;
    clearTimeout(this.timer);
    for (const server of this.servers) {
      server.close();
      server.closeIdleConnections?.();
    }
    const cut = () => this.watch.stop();
    if (graceMs > 0) {
      setTimeout(cut, graceMs).unref();
    } else {
      cut();
    }
    this.emit('end', { reason });
  }

  // --- answers ----------------------------------------------------------------

  pageHeaders(type, extra = {}) {
    return { 'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Security-Policy': security.PAGE_POLICY, ...security.COMMON_HEADERS, ...extra };
  }

  refuse(response, status, message, { close = false } = {}) {
    if (!response.headersSent) {
      response.writeHead(status, this.pageHeaders('text/plain; charset=utf-8', close ? { Connection: 'close' } : {}));
    }
    response.end(`${message}\n`);
  }

  page(response, status, html, extra = {}) {
    response.writeHead(status, this.pageHeaders('text/html; charset=utf-8', extra));
    response.end(html);
  }

  // --- requests -----------------------------------------------------------------

  // Answers a reason to refuse the request before anything of it is used, or null.
  refusal(request, token) {
    const host = String(request.headers.host ?? '').toLowerCase();
    if (!this.hosts.has(host)) {
      return { status: 421, reason: 'this server answers only to the address it showed' };
    }
    if (!this.access.tokenMatches(token)) {
      return { status: 403, reason: 'this link is not valid: ask for the link again' };
    }
    const origin = request.headers.origin;
    if (origin !== undefined && origin !== `${this.scheme}://${host}`) {
      return { status: 403, reason: 'requests from other sites are refused' };
    }
    if (origin === undefined && !['GET', 'HEAD'].includes(request.method)) {
      return { status: 403, reason: 'a request that changes something must name its origin' };
    }
    return null;
  }

  async handle(request, response) {
    this.watch.begin(request, response);
    try {
      await this.route(request, response);
    } catch (error) {
      if (response.headersSent) {
        response.destroy();
        return;
      }
      this.refuse(response, error.status ?? 500, error?.message ?? String(error));
      this.watch.drain(request);
    }
  }

  async route(request, response) {
    const url = new URL(request.url, 'http://share.invalid');
    const [, token, ...rest] = url.pathname.split('/');
    const refused = this.refusal(request, token);
    if (refused) {
      // Whoever has not the link gets the answer and nothing more: no body is read.
      this.refuse(response, refused.status, refused.reason, { close: true });
      return;
    }
    this.watch.trust(request);
    const where = rest.join('/');
    const hasBody = Number(request.headers['content-length'] ?? 0) > 0 || request.headers['transfer-encoding'] !== undefined;
    if (hasBody && where !== 'upload' && where !== 'pin') {
      this.refuse(response, 413, 'this request may not carry a body', { close: true });
      return;
    }
    if (rest.length === 0) {
      response.writeHead(308, { Location: `/${token}/`, ...security.COMMON_HEADERS, 'Cache-Control': 'no-store' });
      response.end();
      return;
    }
    const asset = request.method === 'GET' ? this.assets.get(where) : null;
    if (asset) {
      response.writeHead(200, this.pageHeaders(asset.type));
      response.end(asset.body);
      return;
    }
    if (where === 'pin' && request.method === 'POST') {
      await this.pin(request, response);
      return;
    }
    if (!this.access.admitted(request.headers, this.port)) {
      if (where === '' && request.method === 'GET') {
        this.page(response, 200, pages.pinPage());
      } else {
        this.refuse(response, 403, 'this share asks for a PIN: open its page first');
        this.watch.drain(request);
      }
      return;
    }
    await this.serve(request, response, where, url);
  }

  async serve(request, response, where, url) {
    const [kind, which, ...more] = where.split('/');
    const get = request.method === 'GET' && more.length === 0;
    if (where === '' && request.method === 'GET') {
      this.page(response, 200, this.mode === 'share' ? pages.sharePage({ set: this.set, machine: this.machine, once: this.oneDownload })
        : pages.inboxPage({ machine: this.machine, maxSize: this.inbox.maxSize }));
    } else if (this.mode === 'share' && get && kind === 'file' && this.set.file(which)) {
      const file = this.set.file(which);
      await this.download(request, response, [file], path.basename(file.relative), false);
    } else if (this.mode === 'share' && get && kind === 'zip' && this.set.zipMembers(which)?.length > 0) {
      await this.download(request, response, this.set.zipMembers(which), this.set.zipName(which), true);
    } else if (this.mode === 'inbox' && where === 'upload' && request.method === 'PUT') {
      await this.upload(request, response, url.searchParams.get('name') ?? '');
    } else {
      this.refuse(response, 404, 'not found');
      this.watch.drain(request);
    }
  }

  async pin(request, response) {
    const address = plainAddress(request.socket.remoteAddress);
    if (Number(request.headers['content-length'] ?? Infinity) > PIN_BODY_LIMIT) {
      this.refuse(response, 413, 'a PIN is a few digits', { close: true });
      return;
    }
    let body = '';
    for await (const chunk of request) {
      body += chunk;
    }
    const tried = this.access.pin === null ? { result: 'ok' } : this.access.tryPin(address, body);
    if (tried.result === 'ok') {
      response.writeHead(204, { ...security.COMMON_HEADERS, 'Set-Cookie': this.access.sessionCookie(this.port), 'Cache-Control': 'no-store' });
      response.end();
    } else if (tried.result === 'wrong') {
      this.refuse(response, 403, `wrong PIN (${tried.left} ${tried.left === 1 ? 'try' : 'tries'} left)`);
    } else {
      const minutes = Math.ceil((tried.until - this.now()) / 60000);
      if (tried.newly) {
        this.emit('notice', { address, text: `${address} is locked out after too many wrong PINs` });
      }
      this.refuse(response, 429, `too many wrong PINs: try again in ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`);
    }
  }

  // --- downloads ------------------------------------------------------------------

  // With one download each, a file is taken by the first request for it;
  // a request that breaks off gives it back.
  claim(files) {
    if (!this.oneDownload) {
      return true;
    }
    if (files.some((file) => this.claimed.has(file.id) || this.delivered.has(file.id))) {
      return false;
    }
    files.forEach((file) => this.claimed.add(file.id));
    return true;
  }

  release(files, delivered) {
    for (const file of files) {
      this.claimed.delete(file.id);
      if (delivered) {
        this.delivered.add(file.id);
      }
    }
  }

  async download(request, response, files, name, zipped) {
    if (!this.claim(files)) {
      this.refuse(response, 410, `'${name}' was downloaded already: this share was for one download`);
      return;
    }
    const transfer = this.transfer(request, 'download', name);
    let delivered = false;
    try {
      const { stream, size } = zipped ? await zipOf(files) : await this.fileStream(files[0]);
      transfer.size = size;
      response.writeHead(200, {
        'Content-Type': zipped ? 'application/zip' : 'application/octet-stream', 'Content-Length': size,
        'Content-Disposition': attachment(name), 'Content-Security-Policy': security.FILE_POLICY, 'Cache-Control': 'no-store',
        ...security.COMMON_HEADERS,
      });
      this.report(transfer, 'start');
      stream.on('data', (chunk) => this.progress(transfer, chunk.length));
      await pipeline(stream, response);
      delivered = true;
      this.report(transfer, 'done');
    } catch (error) {
      this.report(transfer, 'failed', response.headersSent ? 'the download broke off' : error.message);
      if (!response.headersSent) {
        this.refuse(response, 410, `'${name}' is no longer shared as it was`);
      } else {
        response.destroy();
      }
    } finally {
      this.release(files, delivered);
    }
    if (this.oneDownload && this.delivered.size === this.set.files.length) {
      this.stop('once', { graceMs: LAST_ANSWER_GRACE_MS });
    }
  }

  async fileStream(file) {
    const { handle, size } = await FileSet.open(file);
    if (size === 0) {
      await handle.close();
      return { stream: Readable.from([]), size };
    }
    return { stream: handle.createReadStream({ start: 0, end: size - 1, highWaterMark: READ_CHUNK }), size };
  }

  // --- uploads --------------------------------------------------------------------

  async upload(request, response, name) {
    const size = request.headers['transfer-encoding'] !== undefined ? NaN : Number(request.headers['content-length'] ?? NaN);
    const transfer = this.transfer(request, 'upload', name);
    transfer.size = Number.isFinite(size) ? size : 0;
    try {
      this.inbox.check(name, size);
    } catch (error) {
      this.report(transfer, 'refused', error.message);
      this.refuse(response, error.status ?? 400, error.message);
      this.watch.drain(request);
      return;
    }
    this.report(transfer, 'start');
    try {
      const saved = await this.inbox.receive(name, size, request, (bytes) => this.progress(transfer, bytes - transfer.current));
      transfer.saved = saved;
      this.report(transfer, 'done');
      response.writeHead(200, this.pageHeaders('application/json; charset=utf-8'));
      response.end(JSON.stringify({ name: path.basename(saved) }));
    } catch (error) {
      this.report(transfer, 'failed', error.message);
      this.refuse(response, error.status ?? 500, error.message);
      this.watch.drain(request);
    }
  }

  // --- reports --------------------------------------------------------------------

  transfer(request, kind, name) {
    this.transfers += 1;
    return { id: this.transfers, kind, address: plainAddress(request.socket.remoteAddress), name, size: 0, current: 0, reportedAt: 0 };
  }

  progress(transfer, bytes) {
    transfer.current += bytes;
    const now = this.now();
    if (now - transfer.reportedAt >= PROGRESS_EVERY_MS) {
      transfer.reportedAt = now;
      this.report(transfer, 'progress');
    }
  }

  // state: 'start', 'progress', 'done', 'failed' or 'refused' (with reason).
  report(transfer, state, reason = null) {
    const { id, kind, address, name, size, current, saved } = transfer;
    this.emit('transfer', { id, kind, address, name, size, current, state, reason, ...(saved ? { saved } : {}) });
  }
}

module.exports = { ShareServer, DEFAULT_MINUTES, attachment };
