'use strict';
// What the service's socket offers: the one-shot jobs of the command line,
// the core's state and its changes for a face, and the typed commands.
// Each handler gets the client, the request ({ id, command, args }) and a
// reply ({ event, result, error }).

const path = require('node:path');
const { faceState } = require('./views.js');
const { faceCall, faceExecute } = require('./facecalls.js');
const { peersJob, statusJob, TextJob, SendJob, ReceiveJob, TrustJob, runLine } = require('../cli/jobs.js');
const { DEFAULT_LIMIT } = require('../core/trust.js');

const DEFAULT_WAIT_MS = 10000;

function text(args, name) {
  const value = args[name];
  if (typeof value !== 'string' || value === '' || value.includes('\0')) {
    throw new Error(`"${name}" must be a text`);
  }
  return value;
}

function milliseconds(args, name, fallback) {
  const value = args[name] ?? fallback;
  if (!Number.isFinite(value) || value < 0 || value > 24 * 3600 * 1000) {
    throw new Error(`"${name}" must be a number of milliseconds`);
  }
  return value;
}

function absolute(folder) {
  if (!path.isAbsolute(folder)) {
    throw new Error('"into" must be an absolute path');
  }
  return folder;
}

// A job that runs for the client until it ends; "cancel" names it by the request's id.
function runJob(client, request, reply, job) {
  if (request.id === null) {
    throw new Error('a job needs an "id"');
  }
  if (client.jobs.has(request.id)) {
    throw new Error(`a job with id ${JSON.stringify(request.id)} is running already`);
  }
  client.jobs.set(request.id, job);
  job.run().then((result) => {
    client.jobs.delete(request.id);
    reply.result(result);
  }, (error) => {
    client.jobs.delete(request.id);
    reply.error(error?.message ?? String(error));
  });
}

function createHandlers({ core, server, feed, startedAt }) {
  const service = () => ({ pid: process.pid, data: core.options.data, since: startedAt, faces: server.facesAttached() });
  return {
    status: (client, request, reply) => reply.result(statusJob(core, { service: service() })),
    peers: (client, request, reply) => peersJob(core, { waitMs: 0 }).then(reply.result),
    // The whole state a face starts from; the changes follow with "subscribe".
    state: (client, request, reply) => reply.result(faceState(core)),
    conversation: (client, request, reply) => reply.result(faceState(core).conversations[text(request.args, 'ip')] ?? []),
    subscribe: (client, request, reply) => {
      client.subscribed = true;
      client.face = request.args.face === true;
      reply.result(true);
    },
    unsubscribe: (client, request, reply) => {
      client.subscribed = false;
      client.face = false;
      reply.result(true);
    },
    // A typed command (/accept 2, a text for the open chat, ...), as a face runs it.
    // With "chat" (a face's open conversation) the line runs for that chat,
    // and the answer says which chat is open afterwards.
    execute: (client, request, reply) => {
      if (request.args.chat === undefined) {
        runLine(core, text(request.args, 'line'));
        reply.result(true);
        return;
      }
      const face = { chat: request.args.chat, cwd: request.args.cwd };
      reply.result(feed.from(client, () => faceExecute(core, text(request.args, 'line'), face)));
    },
    // A face's call of the core (a page's button, what a face has shown).
    call: (client, request, reply) => {
      const answer = feed.from(client, () => faceCall(core, text(request.args, 'method'), request.args.args ?? [], { cwd: request.args.cwd }));
      Promise.resolve(answer).then(reply.result, (error) => reply.error(error?.message ?? String(error)));
    },
    text: (client, request, reply) => runJob(client, request, reply, new TextJob(core, {
      to: text(request.args, 'to'), text: text(request.args, 'text'),
      waitMs: milliseconds(request.args, 'waitMs', DEFAULT_WAIT_MS), deliverMs: milliseconds(request.args, 'deliverMs', DEFAULT_WAIT_MS),
    }, reply.event)),
    send: (client, request, reply) => {
      const paths = request.args.paths;
      if (!Array.isArray(paths) || paths.length === 0) {
        throw new Error('"paths" must be a list of files');
      }
      paths.forEach((_, index) => text(paths, index));
      if (!paths.every((file) => path.isAbsolute(file))) {
        throw new Error('"paths" must be absolute: the service does not know the client\'s folder');
      }
      runJob(client, request, reply, new SendJob(core, {
        to: text(request.args, 'to'), paths, waitMs: milliseconds(request.args, 'waitMs', DEFAULT_WAIT_MS),
      }, reply.event));
    },
    receive: (client, request, reply) => runJob(client, request, reply, new ReceiveJob(core, {
      from: request.args.from === undefined ? null : text(request.args, 'from'),
      into: request.args.into === undefined ? null : absolute(text(request.args, 'into')),
      once: request.args.once === true,
    }, reply.event)),
    trust: (client, request, reply) => {
      const limit = request.args.limit ?? DEFAULT_LIMIT;
      if (!Number.isSafeInteger(limit) || limit <= 0) {
        throw new Error('"limit" must be a number of bytes');
      }
      runJob(client, request, reply, new TrustJob(core, {
        who: text(request.args, 'who'), trusted: request.args.trusted !== false, limit, waitMs: milliseconds(request.args, 'waitMs', DEFAULT_WAIT_MS),
      }, reply.event));
    },
    cancel: (client, request, reply) => {
      const job = client.jobs.get(request.args.id);
      if (!job) {
        throw new Error(`no job with id ${JSON.stringify(request.args.id)} runs for this client`);
      }
      job.cancel();
      reply.result(true);
    },
  };
}

// Runs a request with the handler of its command.
function dispatcher(handlers) {
  return (client, request, reply) => {
    const handler = Object.hasOwn(handlers, request.command) ? handlers[request.command] : null;
    if (!handler) {
      reply.error(`unknown command '${request.command}' (known: ${Object.keys(handlers).join(', ')})`, 'bad-request');
      return;
    }
    handler(client, request, reply);
  };
}

module.exports = { createHandlers, dispatcher };
