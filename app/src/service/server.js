'use strict';
// The service's control socket: a Unix domain socket that only this user's
// processes may use (0600 in a 0700 folder, and every client's uid checked
// with SO_PEERCRED). Each client sends JSON lines (protocol.js); a bad line
// is answered and the client goes on; a client that sends too much at once
// or reads too little is let go; none can take the service down.

const fs = require('node:fs');
const net = require('node:net');
const { encode, LineReader, parseRequest } = require('./protocol.js');
const { prepareSocketFolder } = require('./paths.js');

const MAX_CLIENTS = 64;
// What a client that does not read may have waiting to be sent to it.
const MAX_UNSENT_BYTES = 8 * 1024 * 1024;

class AlreadyRunning extends Error {}

// Whether a process listens at the socket's path; a socket nobody listens at
// is a dead service's, and is removed. Anything else there is left alone.
function claimSocketPath(socketPath) {
  let stat;
  try {
    stat = fs.lstatSync(socketPath);
  } catch (error) {
    if (error.code === 'ENOENT') {
      return Promise.resolve();
    }
    throw error;
  }
  if (!stat.isSocket()) {
    throw new Error(`'${socketPath}' is in the way of the control socket and is not one`);
  }
  return new Promise((resolve, reject) => {
    const probe = net.connect(socketPath);
    probe.once('connect', () => {
      probe.destroy();
      reject(new AlreadyRunning(socketPath));
    });
    probe.once('error', (error) => {
      if (error.code !== 'ECONNREFUSED') {
        reject(error);
        return;
      }
      fs.rmSync(socketPath, { force: true });
      resolve();
    });
  });
}

class ControlServer {
  // handle(client, request, reply) runs a request; credentialsOf(fd) answers
  // { pid, uid, gid } of the process at a connection's other end.
  constructor({ socketPath, handle, credentialsOf, uid = process.getuid(), log = () => {}, hello = () => ({}) }) {
    Object.assign(this, { socketPath, handle, credentialsOf, uid, log, hello });
    this.clients = new Set();
    this.server = null;
  }

  async listen() {
    prepareSocketFolder(this.socketPath);
    await claimSocketPath(this.socketPath);
    this.server = net.createServer((socket) => this.accept(socket));
    await new Promise((resolve, reject) => {
      // Another service that started at the same moment got there first.
      this.server.once('error', (error) => reject(error.code === 'EADDRINUSE' ? new AlreadyRunning(this.socketPath) : error));
      this.server.listen(this.socketPath, () => {
        this.server.removeAllListeners('error');
        resolve();
      });
    });
    fs.chmodSync(this.socketPath, 0o600);
    this.server.on('error', (error) => this.log(`control socket: ${error.message}`));
  }

  close() {
    for (const client of this.clients) {
      client.socket.destroy();
    }
    this.server?.close();
    this.server = null;
    fs.rmSync(this.socketPath, { force: true });
  }

  accept(socket) {
    socket.on('error', () => {});
    const refusal = this.refusal(socket);
    if (refusal) {
      this.log(refusal);
      socket.end(encode({ type: 'result', id: null, ok: false, error: refusal, code: 'refused' }));
      socket.setTimeout(1000, () => socket.destroy());
      return;
    }
    const client = { socket, subscribed: false, face: false, jobs: new Map() };
    client.reader = new LineReader({
      onLine: (line) => this.request(client, line),
      onOverflow: () => this.send(client, { type: 'result', id: null, ok: false, error: 'the line is too long (at most 64 KiB)', code: 'bad-request' }),
    });
    this.clients.add(client);
    socket.on('data', (chunk) => client.reader.push(chunk));
    socket.on('close', () => this.drop(client));
    this.send(client, { type: 'hello', service: 'parvel', ...this.hello() });
  }

  // Why a connection is not served, or null.
  refusal(socket) {
    if (this.clients.size >= MAX_CLIENTS) {
      return `refused a client: ${MAX_CLIENTS} are connected already`;
    }
    let credentials;
    try {
      credentials = this.credentialsOf(socket._handle.fd);
    } catch (error) {
      return `refused a client whose user cannot be told: ${error.message}`;
    }
    if (credentials.uid !== this.uid) {
      return `refused a client of uid ${credentials.uid} (pid ${credentials.pid}): this service serves uid ${this.uid} only`;
    }
    return null;
  }

  drop(client) {
    this.clients.delete(client);
    for (const job of client.jobs.values()) {
      job.detach?.();
    }
    client.jobs.clear();
  }

  request(client, line) {
    if (line.trim() === '') {
      return;
    }
    const request = parseRequest(line);
    if (request.error) {
      this.send(client, { type: 'result', id: request.id, ok: false, error: request.error, code: 'bad-request' });
      return;
    }
    let answered = false;
    const reply = {
      event: (event) => !answered && this.send(client, { type: 'event', id: request.id, event }),
      result: (result) => {
        if (!answered) {
          answered = true;
          this.send(client, { type: 'result', id: request.id, ok: true, result });
        }
      },
      error: (error, code = 'failed') => {
        if (!answered) {
          answered = true;
          this.send(client, { type: 'result', id: request.id, ok: false, error, code });
        }
      },
    };
    try {
      this.handle(client, request, reply);
    } catch (error) {
      reply.error(error?.message ?? String(error));
    }
  }

  send(client, message) {
    const { socket } = client;
    if (socket.destroyed || !this.clients.has(client)) {
      return;
    }
    if (socket.writableLength > MAX_UNSENT_BYTES) {
      this.log('let go of a client that does not read what it is sent');
      socket.destroy();
      return;
    }
    socket.write(encode(message));
  }

  // To every subscribed client, or only to `to` when it is given (and subscribed).
  broadcast(change, to = null) {
    for (const client of this.clients) {
      if (client.subscribed && (to === null || client === to)) {
        this.send(client, { type: 'change', change });
      }
    }
  }

  facesAttached() {
    return [...this.clients].filter((client) => client.face).length;
  }
}

module.exports = { ControlServer, AlreadyRunning, claimSocketPath };
