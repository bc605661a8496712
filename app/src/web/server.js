'use strict';
// The web interface's HTTP server: Node's own http, on 127.0.0.1 only.
// Every request passes the checks of security.js first; then it is one of
// the page's files (fixed names, read once), the event stream, or a route of
// the table the face hands in. Routes answer JSON; a route's failure is a
// 400 with its message, and the server keeps serving. Its connections are
// held by a ConnectionWatch: within the budget of connections.js, each read
// within a deadline.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const security = require('./security.js');
const { ConnectionWatch } = require('./connectionwatch.js');

const PUBLIC = path.join(__dirname, 'public');
const ASSETS = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/app.js': ['app.js', 'text/javascript; charset=utf-8'],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
  '/icon.svg': ['icon.svg', 'image/svg+xml'],
};
const JSON_LIMIT = 1024 * 1024;
// A page that cannot keep up is let go; it reconnects and catches up.
const STREAM_BACKLOG_LIMIT = 8 * 1024 * 1024;
const PING_EVERY_MS = 20000;

class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// A body over the limit is refused whether it announced its length or comes
// chunked; what follows of it is left to the watch's drain().
function readJson(request) {
  return new Promise((resolve, reject) => {
    if (Number(request.headers['content-length']) > JSON_LIMIT) {
      reject(new RequestError(413, 'the request is too large'));
      return;
    }
    let chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > JSON_LIMIT) {
        if (chunks) {
          chunks = null;
          reject(new RequestError(413, 'the request is too large'));
        }
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => {
      if (!chunks) {
        return;
      }
      const text = Buffer.concat(chunks).toString('utf8');
      if (text === '') {
        resolve({});
        return;
      }
      try {
        const value = JSON.parse(text);
        if (value === null || typeof value !== 'object' || Array.isArray(value)) {
          throw new Error('not an object');
        }
        resolve(value);
      } catch {
        reject(new RequestError(400, 'the request is not a JSON object'));
      }
    });
    request.on('error', reject);
  });
}

class WebServer {
  // routes: { 'METHOD /path/:name': { body: 'json'|'stream'|'none', run: async ({ params, query, body, request, response }) => value } }
  // A run that writes the response itself answers undefined after having done so.
  // snapshot(): what a page that connects to the event stream gets first.
  constructor({ port, host = '127.0.0.1', token = security.makeToken(), routes = {}, snapshot = () => ({}), now = () => Date.now() }) {
    this.port = port;
    this.host = host;
    this.token = token;
    this.routes = Object.entries(routes).map(([key, route]) => {
      const [method, pattern] = key.split(' ');
      const names = [];
      const source = pattern.replace(/:([a-z]+)/g, (_, name) => {
        names.push(name);
        return '([^/]+)';
      });
      return { method, pattern: new RegExp(`^${source}$`), names, ...route };
    });
    this.snapshot = snapshot;
    this.streams = new Set();
    this.assets = new Map(Object.entries(ASSETS).map(([url, [file, type]]) => [url, { body: fs.readFileSync(path.join(PUBLIC, file)), type }]));
    // Only this machine reaches it, and its event stream stays silent between
    // events: no cap per address and no idle time, only the budget and the deadlines.
    this.watch = new ConnectionWatch({ now, idleMs: null });
    this.server = http.createServer((request, response) => this.handle(request, response));
    this.server.on('connection', (socket) => this.watch.track(socket));
    // Uploads of large files take as long as their bytes keep coming: the sweep
    // below holds every read to its deadline.
    this.server.requestTimeout = 0;
    this.ping = null;
  }


  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, this.host, () => {
        this.server.off('error', reject);
        this.port = this.server.address().port;
        this.ping = setInterval(() => this.send(': ping\n\n'), PING_EVERY_MS);
        this.ping.unref();
        this.watch.start();
        resolve(this.port);
      });
    });
  }

  get address() {
    return `http://127.0.0.1:${this.port}/`;
  }

  // The address with the token: what the person opens.
  get entry() {
    return `${this.address}?token=${this.token}`;
  }

  close() {
    clearInterval(this.ping);
    for (const stream of this.streams) {
      stream.end();
    }
    this.streams.clear();
    this.watch.stop();
    this.server.close();
    this.server.closeAllConnections?.();
  }

  // --- the event stream -------------------------------------------------------

  publish(event) {
    this.send(`data: ${JSON.stringify(event)}\n\n`);
  }

  send(text) {
    for (const stream of this.streams) {
      if (stream.writableLength > STREAM_BACKLOG_LIMIT) {
        this.streams.delete(stream);
        stream.destroy();
        continue;
      }
      stream.write(text);
    }
  }

  openStream(request, response) {
    response.writeHead(200, {
      ...this.headers('text/event-stream; charset=utf-8'),
      Connection: 'keep-alive',
    });
    // A page that reconnects starts from the whole state, which is what it missed.
    response.write(`retry: 1000\ndata: ${JSON.stringify({ type: 'snapshot', ...this.snapshot() })}\n\n`);
    this.streams.add(response);
    response.on('close', () => this.streams.delete(response));
  }

  // --- requests -----------------------------------------------------------------

  headers(type, extra = {}) {
    return {
      'Content-Type': type, 'Cache-Control': 'no-store', 'Content-Security-Policy': security.PAGE_POLICY, ...security.COMMON_HEADERS,
      ...extra,
    };
  }

  // close: the connection ends once the answer is out, the rest of the request unread.
  refuse(response, status, message, { close = false } = {}) {
    if (!response.headersSent) {
      response.writeHead(status, this.headers('text/plain; charset=utf-8', close ? { Connection: 'close' } : {}));
    }
    response.end(`${message}\n`);
  }

  answer(response, status, value) {
    response.writeHead(status, this.headers('application/json; charset=utf-8'));
    response.end(JSON.stringify(value ?? null));
  }

  async handle(request, response) {
    this.watch.begin(request, response);
    try {
      await this.route(request, response);
    } catch (error) {
      // The core refuses a mistake with an error: the page shows it.
      const status = error instanceof RequestError ? error.status : 400;
      if (!response.headersSent) {
        this.answer(response, status, { error: error?.message ?? String(error) });
      } else {
        response.destroy();
      }
      this.watch.drain(request);
    }
  }

  async route(request, response) {
    const check = security.checkRequest(request, { port: this.port, token: this.token });
    if (!check.ok) {
      // Whoever has no token gets the answer and nothing more: nothing of a body is read.
      this.refuse(response, check.status, check.reason, { close: true });
      return;
    }
    this.watch.trust(request);
    const url = new URL(request.url, this.address);
    if (check.fromUrl) {
      response.setHeader('Set-Cookie', security.sessionCookie(this.port, this.token));
      if (url.pathname === '/') {
        // The token leaves the address bar and the browser's history.
        response.writeHead(303, { Location: '/', ...security.COMMON_HEADERS, 'Cache-Control': 'no-store' });
        response.end();
        return;
      }
    }
    const asset = request.method === 'GET' ? this.assets.get(url.pathname) : null;
    if (asset) {
      response.writeHead(200, this.headers(asset.type));
      response.end(asset.body);
      return;
    }
    if (request.method === 'GET' && url.pathname === '/api/events') {
      this.openStream(request, response);
      return;
    }
    for (const route of this.routes) {
      const match = request.method === route.method ? route.pattern.exec(url.pathname) : null;
      if (!match) {
        continue;
      }
      const params = Object.fromEntries(route.names.map((name, index) => [name, decodeURIComponent(match[index + 1])]));
      if (route.body !== 'json' && route.body !== 'stream') {
        this.watch.drain(request);
      }
      const body = route.body === 'json' ? await readJson(request) : null;
      const value = await route.run({ params, query: url.searchParams, body, request, response });
      if (!response.headersSent) {
        this.answer(response, 200, value);
      }
      return;
    }
    this.watch.drain(request);
    this.refuse(response, 404, 'not found');
  }
}

module.exports = { WebServer, RequestError };
