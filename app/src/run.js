'use strict';
// Starts the application: reads the command line, gets the modules, builds
// the core and puts a face on it: the web interface with --web, else the
// full screen on a terminal, the line mode otherwise (or with --plain).

const { helpText } = require('./core/commands.js');
const { USAGE, parseOptions } = require('./options.js');
const { LineFace } = require('./terminal/lines.js');
const { ScreenFace } = require('./terminal/screen.js');
const { WebFace } = require('./web/face.js');
const { visible: sanitize } = require('./visible.js');
const { openCore } = require('./service/engine.js');
const { COMMANDS: ONE_SHOT, commandsHelp } = require('./cli/commands.js');
const { runCommand } = require('./cli/run.js');
const { attachedCore } = require('./service/attach.js');

// Ends the process with code once what was written has gone out.
function exitAfterOutput(output, errors) {
  return (code) => {
    process.exitCode = code;
    output.write('', () => errors.write('', () => process.exit(code)));
  };
}

// initialProps.args are the command-line arguments that the launcher did not take.
function run(initialProps, { registry, env, input, output, errors, home, exit = () => process.exit(), processEvents = process }) {
  const args = initialProps?.args ?? [];
  if (Object.hasOwn(ONE_SHOT, args[0] ?? '')) {
    runCommand(args[0], args.slice(1), { registry, env, home, output, errors, processEvents, exit: exitAfterOutput(output, errors) });
    return null;
  }
  const options = parseOptions(args, env, home);
  if (options.help) {
    output.write(`${USAGE.join('\n')}\n\n${commandsHelp().join('\n')}\n\nOnce running, type /help for the commands:\n` +
      `${helpText().join('\n')}\n`);
    return null;
  }
  if (options.error) {
    errors.write(`parvel: ${options.error}\n${USAGE[0]}\n`);
    process.exitCode = 2;
    return null;
  }
  const io = { input, output, errors, exit, env, processEvents };
  // A service of this data folder holds the engine: the face attaches to it.
  const attaching = attachedCore(options, { env, home });
  if (attaching) {
    attaching.then((core) => (core ? putFace(core, options, io) : startLocally(options, { registry, home, io })), (error) => {
      errors.write(`parvel: ${error.message}\n`);
      process.exitCode = 1;
    });
    return null;
  }
  return startLocally(options, { registry, home, io });
}

function startLocally(options, { registry, home, io }) {
  const opened = openCore(options, { registry, env: io.env, home });
  if (opened.error) {
    io.errors.write(`parvel: ${opened.error}\n`);
    process.exitCode = 1;
    return null;
  }
  return putFace(opened.core, options, io);
}

function putFace(core, options, { input, output, errors, exit, env, processEvents }) {
  let face;
  if (options.web) {
    face = new WebFace({ core, output, errors, exit, port: options.port, env, openBrowser: options.browser });
  } else {
    const fullScreen = !options.plain && Boolean(output.isTTY && input.isTTY);
    const Face = fullScreen ? ScreenFace : LineFace;
    face = new Face({ core, input, output, exit, bell: options.bell });
  }
  if ('onLost' in core) {
    core.onLost = () => face.quit();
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
