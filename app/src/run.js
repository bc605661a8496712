'use strict';
// Starts the application: reads the command line, gets the modules, builds
// the core and puts a face on it: the web interface with --web, else the
// full screen on a terminal, the line mode otherwise (or with --plain).

const { Core } = require('./core/core.js');
const { helpText } = require('./core/commands.js');
const { USAGE, parseOptions } = require('./options.js');
const { LineFace } = require('./terminal/lines.js');
const { ScreenFace } = require('./terminal/screen.js');
const { WebFace } = require('./web/face.js');
const { visible: sanitize } = require('./visible.js');

// initialProps.args are the command-line arguments that the launcher did not take.
function run(initialProps, { registry, env, input, output, errors, home, exit = () => process.exit(), processEvents = process }) {
  const options = parseOptions(initialProps?.args ?? [], env, home);
  if (options.help) {
    output.write(`${USAGE.join('\n')}\n\nCommands:\n${helpText().join('\n')}\n`);
    return null;
  }
  if (options.error) {
    errors.write(`parvel: ${options.error}\n${USAGE[0]}\n`);
    process.exitCode = 2;
    return null;
  }
  let parvel;
  let storage;
  // The engine keeps this machine's key and the keys of known peers in the data folder, and reads where from the
  // environment when it is created.
  env.PARVEL_CONFIG = options.data;
  env.PARVEL_REQUIRE_ENCRYPTION = options.requireEncryption ? '1' : '0';
  try {
    storage = registry.getEnforcing('ReactNativeStorageModule');
    parvel = registry.getEnforcing('ReactNativeParvelModule');
  } catch (error) {
    errors.write(`parvel: cannot start the engine: ${error.message}` +
      `${/in use/i.test(error.message) ? ' (is another parvel running on this machine?)' : ''}\n`);
    process.exitCode = 1;
    return null;
  }
  let core;
  try {
    core = new Core({ parvel, storage, options, home });
  } catch (error) {
    parvel.Stop();
    errors.write(`parvel: ${error.message}\n`);
    process.exitCode = 1;
    return null;
  }
  let face;
  if (options.web) {
    face = new WebFace({ core, output, errors, exit, port: options.port, env, openBrowser: options.browser });
  } else {
    const fullScreen = !options.plain && Boolean(output.isTTY && input.isTTY);
    const Face = fullScreen ? ScreenFace : LineFace;
    face = new Face({ core, input, output, exit, bell: options.bell });
  }
  // A failure inside an event listener must not end the program with a
  // stack trace: it is shown, and the program goes on.
  processEvents.on('uncaughtException', (error) => core.fail(sanitize(error?.message ?? String(error))));
  for (const signal of ['SIGTERM', 'SIGHUP']) {
    processEvents.on(signal, () => face.quit());
  }
  // Ctrl-C reaches a terminal face as a key; a signal from elsewhere ends
  // the program, with the history written. The web face gets Ctrl-C as a
  // signal, and asks once while files are moving.
  processEvents.on('SIGINT', () => (options.web ? face.interrupt() : face.quit()));
  face.start();
  return face;
}

module.exports = { run };
