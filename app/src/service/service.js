'use strict';
// `parvel service`: the engine and the core with no face, kept running for
// the user and controlled through the control socket. It stops on SIGTERM,
// SIGINT or SIGHUP: peers are told goodbye, the history is written.

const { controlSocketPath } = require('./paths.js');
const { ControlServer, AlreadyRunning } = require('./server.js');
const { createHandlers, dispatcher } = require('./handlers.js');
const { ChangeFeed } = require('./feed.js');
const { Notifier } = require('./notifier.js');
const { openCore } = require('./engine.js');
const { sanitize } = require('../terminal/sanitize.js');
const { EXIT_CODES } = require('../cli/outcomes.js');

async function runService(options, { registry, env, home, output, errors, exit, processEvents = process }) {
  const say = (line) => output.write(`parvel service: ${line}\n`);
  const socketPath = controlSocketPath(options.data, env);
  const utility = registry.get('ReactNativeUtilityModule');
  const server = new ControlServer({
    socketPath,
    credentialsOf: (fd) => utility.GetPeerCredentials(fd),
    log: (line) => errors.write(`parvel service: ${line}\n`),
    hello: () => ({ pid: process.pid, data: options.data }),
    handle: () => {},
  });
  try {
    // Taken before the engine starts, so that a second service says why it cannot run.
    await server.listen();
  } catch (error) {
    if (error instanceof AlreadyRunning) {
      errors.write(`parvel: a service already runs for the data folder ${options.data} (control socket ${socketPath})\n`);
      return exit(EXIT_CODES['already-running']);
    }
    errors.write(`parvel: cannot open the control socket: ${error.message}\n`);
    return exit(EXIT_CODES.error);
  }
  const opened = openCore(options, { registry, env, home });
  if (opened.error) {
    server.close();
    errors.write(`parvel: ${opened.error}\n`);
    return exit(EXIT_CODES.error);
  }
  const { core } = opened;
  const notifier = new Notifier({ env, quiet: () => server.facesAttached() > 0 });
  const peerName = (ip) => core.peers.get(ip)?.name || ip;
  const feed = new ChangeFeed(core, (record, client) => server.broadcast(record, client));
  server.handle = dispatcher(createHandlers({ core, server, feed, startedAt: Date.now() }));
  core.on((change) => {
    feed.push(change);
    notifier.changed(change, peerName);
    if (change.type === 'notice' && ['error', 'history-damaged', 'downloads-unusable'].includes(change.notice.kind)) {
      errors.write(`parvel service: ${sanitize(change.notice.message ?? change.notice.reason ?? change.notice.kind)}\n`);
    }
  });
  let stopping = false;
  const stop = (why) => {
    if (stopping) {
      return;
    }
    stopping = true;
    server.close();
    try {
      core.stop();
    } finally {
      say(`stopped (${why})`);
      exit(0);
    }
  };
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    processEvents.on(signal, () => stop(signal));
  }
  processEvents.on('uncaughtException', (error) => errors.write(`parvel service: ${sanitize(error?.message ?? String(error))}\n`));
  try {
    core.start();
  } catch (error) {
    server.close();
    core.stop();
    errors.write(`parvel: cannot start the engine: ${error.message}\n`);
    return exit(EXIT_CODES.error);
  }
  core.reportStart();
  const self = core.self();
  say(`running as ${sanitize(self.name)} for ${options.data}; control socket ${socketPath}`);
  return server;
}

module.exports = { runService };
