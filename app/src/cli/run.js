'use strict';
// Runs a one-shot command: through the service of the data folder when one
// runs, else with an engine of its own for as long as the command takes.

const path = require('node:path');
const { parseCommand, commandHelp, SHARING } = require('./commands.js');
const { runShareCommand } = require('./share.js');
const { Reporter, DESCRIBE } = require('./output.js');
const { outcome, exitCodeOf, EXIT_CODES } = require('./outcomes.js');
const { peersJob, statusJob, TextJob, SendJob, ReceiveJob, TrustJob } = require('./jobs.js');
const { DEFAULT_LIMIT } = require('../core/trust.js');
const { controlSocketPath } = require('../service/paths.js');
const { connectControl } = require('../service/client.js');
const { openCore } = require('../service/engine.js');
const { runService } = require('../service/service.js');

// Long enough for a peer that answers to confirm a text.
const DELIVER_MS = 15000;

// The request for the service, and the job that does the same locally.
function plan(name, { options, positional }) {
  const waitMs = options.waitMs;
  switch (name) {
    case 'peers':
      return { command: 'peers', args: {}, local: (core) => ({ run: () => peersJob(core, { waitMs: Math.min(waitMs, 3000) }) }) };
    case 'status':
      return { command: 'status', args: {}, local: (core) => ({ run: async () => statusJob(core, { service: null }) }) };
    case 'text': {
      const args = { to: positional[0], text: positional.slice(1).join(' '), waitMs, deliverMs: DELIVER_MS };
      return { command: 'text', args, local: (core, report) => new TextJob(core, args, report) };
    }
    case 'send': {
      const args = { to: options.to, paths: positional.map((file) => path.resolve(file)), waitMs };
      return { command: 'send', args, local: (core, report) => new SendJob(core, args, report) };
    }
    case 'receive': {
      const args = { ...(options.from ? { from: options.from } : {}), ...(options.to ? { into: options.to } : {}), once: options.once };
      return { command: 'receive', args, local: (core, report) => new ReceiveJob(core, args, report) };
    }
    case 'trust':
    case 'untrust': {
      const args = { who: positional[0], trusted: name === 'trust', limit: options.maxSize ?? DEFAULT_LIMIT, waitMs };
      return { command: 'trust', args, local: (core, report) => new TrustJob(core, args, report) };
    }
    default:
      throw new Error(`no command '${name}'`);
  }
}

async function throughService(client, step, reporter, processEvents) {
  const request = client.request(step.command, step.args, (event) => reporter.event(event));
  const interrupt = () => client.request('cancel', { id: request.id });
  processEvents.on('SIGINT', interrupt);
  processEvents.on('SIGTERM', interrupt);
  const answer = await request.done;
  processEvents.off('SIGINT', interrupt);
  processEvents.off('SIGTERM', interrupt);
  client.close();
  if (!answer.ok) {
    return outcome(answer.code === 'bad-request' ? 'usage' : 'error', `the service: ${answer.error}`);
  }
  return answer.result;
}

async function onOwnEngine(name, step, options, reporter, deps) {
  const engineOptions = { ...options, ...(name === 'receive' && options.to ? { downloads: options.to } : {}) };
  const opened = openCore(engineOptions, deps);
  if (opened.error) {
    return outcome('error', opened.error);
  }
  const { core } = opened;
  const job = step.local(core, (event) => reporter.event(event));
  const interrupt = () => (job.cancel ? job.cancel() : null);
  deps.processEvents.on('SIGINT', interrupt);
  deps.processEvents.on('SIGTERM', interrupt);
  try {
    core.start();
    return await job.run();
  } catch (error) {
    return outcome('error', error?.message ?? String(error));
  } finally {
    core.stop();
  }
}

async function runCommand(name, args, deps) {
  const { env, home, output, errors, exit, processEvents = process } = deps;
  const parsed = parseCommand(name, args, env, home);
  if (parsed.help) {
    output.write(`${commandHelp(name)}\n`);
    return exit(0);
  }
  if (parsed.error) {
    errors.write(`parvel ${name}: ${parsed.error}\nusage: ${commandHelp(name).split('\n')[0].slice('usage: '.length)}\n`);
    return exit(EXIT_CODES.usage);
  }
  if (name === 'service') {
    try {
      return await runService(parsed.options, { ...deps, exit });
    } catch (error) {
      errors.write(`parvel service: ${error?.message ?? String(error)}\n`);
      return exit(EXIT_CODES.error);
    }
  }
  if (SHARING.has(name)) {
    try {
      return exit(await runShareCommand(name, parsed, { ...deps, processEvents }));
    } catch (error) {
      errors.write(`parvel ${name}: ${error?.message ?? String(error)}\n`);
      return exit(EXIT_CODES.error);
    }
  }
  const { options } = parsed;
  const reporter = new Reporter({ json: options.json, output, errors, once: options.once });
  const step = plan(name, parsed);
  let ended;
  try {
    const client = await connectControl(controlSocketPath(options.data, env));
    if (client) {
      ended = await throughService(client, step, reporter, processEvents);
    } else if (options.service) {
      ended = outcome('error', `no service runs for the data folder ${options.data}`);
    } else {
      ended = await onOwnEngine(name, step, options, reporter, { ...deps, processEvents });
    }
  } catch (error) {
    ended = outcome('error', error.message);
  }
  reporter.end(name, ended, (result) => DESCRIBE[name](result, options));
  return exit(exitCodeOf(ended.status));
}

module.exports = { runCommand };
