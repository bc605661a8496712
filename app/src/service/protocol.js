'use strict';
// The control protocol: JSON lines over the service's socket.
//
//   service → client, once:  {"v":1,"type":"hello","service":"parvel","pid":…,"data":…}
//   client → service:        {"v":1,"id":ID,"command":NAME,"args":{…}}   ("v" may be left out)
//   service → client:        {"v":1,"type":"result","id":ID,"ok":true,"result":…}
//                            {"v":1,"type":"result","id":ID,"ok":false,"error":TEXT,"code":WORD}
//                            {"v":1,"type":"event","id":ID,"event":{…}}  (a running command's news)
//                            {"v":1,"type":"change","change":{…}}       (after "subscribe")
//
// A line that cannot be taken is answered with "ok":false and "id":null when
// it has no readable id; the connection goes on with the next line.

const VERSION = 1;
const MAX_LINE_BYTES = 64 * 1024;

function encode(message) {
  return `${JSON.stringify({ v: VERSION, ...message })}\n`;
}

// Splits a byte stream into lines of at most maxBytes. A longer line is
// reported once (onOverflow) and skipped up to its end, never held whole.
class LineReader {
  constructor({ onLine, onOverflow, maxBytes = MAX_LINE_BYTES }) {
    this.onLine = onLine;
    this.onOverflow = onOverflow;
    this.maxBytes = maxBytes;
    this.pieces = [];
    this.held = 0;
    this.skipping = false;
  }

  push(chunk) {
    let start = 0;
    for (let end = chunk.indexOf(10); end !== -1; end = chunk.indexOf(10, start)) {
      this.take(chunk.subarray(start, end), true);
      start = end + 1;
    }
    if (start < chunk.length) {
      this.take(chunk.subarray(start), false);
    }
  }

  take(piece, ended) {
    if (!this.skipping) {
      this.held += piece.length;
      if (this.held > this.maxBytes) {
        this.pieces = [];
        this.held = 0;
        this.skipping = true;
        this.onOverflow();
      } else {
        this.pieces.push(piece);
      }
    }
    if (!ended) {
      return;
    }
    if (this.skipping) {
      this.skipping = false;
      return;
    }
    const line = Buffer.concat(this.pieces).toString('utf8');
    this.pieces = [];
    this.held = 0;
    this.onLine(line);
  }
}

// A request line made into { id, command, args } or { id, error }.
function parseRequest(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return { id: null, error: 'the line is not valid JSON' };
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) {
    return { id: null, error: 'a request must be a JSON object' };
  }
  const id = ['string', 'number'].includes(typeof message.id) ? message.id : null;
  if (message.v !== undefined && message.v !== VERSION) {
    return { id, error: `protocol version ${JSON.stringify(message.v)} is not spoken here (this service speaks ${VERSION})` };
  }
  if (typeof message.command !== 'string' || message.command === '') {
    return { id, error: '"command" must be a text' };
  }
  const args = message.args ?? {};
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    return { id, error: '"args" must be an object' };
  }
  return { id, command: message.command, args };
}

module.exports = { VERSION, MAX_LINE_BYTES, encode, LineReader, parseRequest };
