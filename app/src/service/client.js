'use strict';
// A client of the control socket: one request at a time or several, each
// with its events and its result.

const net = require('node:net');
const { encode, LineReader } = require('./protocol.js');

const CONNECT_TIMEOUT_MS = 3000;

class ControlClient {
  constructor(socket) {
    this.socket = socket;
    this.pending = new Map();
    this.nextId = 1;
    this.hello = null;
    this.closed = false;
    this.reader = new LineReader({ onLine: (line) => this.line(line), onOverflow: () => this.lost('the service sent a line too long') });
    socket.on('data', (chunk) => this.reader.push(chunk));
    socket.on('close', () => this.lost('the service closed the connection'));
    socket.on('error', () => {});
  }

  line(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message.type === 'hello') {
      this.hello = message;
      this.onHello?.(message);
      return;
    }
    const waiting = this.pending.get(message.id);
    if (message.type === 'result' && message.id === null && !this.hello) {
      // Refused before any hello.
      this.onHello?.(message);
      return;
    }
    if (!waiting) {
      this.onOther?.(message);
      return;
    }
    if (message.type === 'event') {
      waiting.onEvent(message.event);
    } else if (message.type === 'result') {
      this.pending.delete(message.id);
      waiting.resolve(message);
    }
  }

  lost(why) {
    if (this.closed) {
      return;
    }
    this.closed = true;
    this.socket.destroy();
    for (const waiting of this.pending.values()) {
      waiting.resolve({ ok: false, error: why, code: 'lost' });
    }
    this.pending.clear();
    this.onHello?.({ ok: false, error: why });
  }

  // Resolves with the result line: { ok, result } or { ok: false, error, code }.
  request(command, args = {}, onEvent = () => {}) {
    const id = this.nextId++;
    return {
      id,
      done: new Promise((resolve) => {
        if (this.closed) {
          resolve({ ok: false, error: 'the connection to the service is closed', code: 'lost' });
          return;
        }
        this.pending.set(id, { resolve, onEvent });
        this.socket.write(encode({ id, command, args }));
      }),
    };
  }

  close() {
    this.closed = true;
    this.socket.end();
  }
}

// The service's client at socketPath, or null when no service listens there.
// A service that refuses this client is an error.
function connectControl(socketPath, { timeoutMs = CONNECT_TIMEOUT_MS } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(socketPath);
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`the service at ${socketPath} did not answer within ${timeoutMs / 1000} s`));
    }, timeoutMs);
    socket.once('error', (error) => {
      clearTimeout(timer);
      if (['ENOENT', 'ECONNREFUSED'].includes(error.code)) {
        resolve(null);
      } else {
        reject(new Error(`cannot reach the service at ${socketPath}: ${error.message}`));
      }
    });
    socket.once('connect', () => {
      const client = new ControlClient(socket);
      client.onHello = (message) => {
        clearTimeout(timer);
        client.onHello = null;
        if (message.type === 'hello') {
          resolve(client);
        } else {
          reject(new Error(message.code === 'refused' ? `the service ${message.error}` : message.error));
        }
      };
    });
  });
}

module.exports = { ControlClient, connectControl };
