'use strict';
// The application's command line (after the launcher's own --bundle FILE).

const path = require('node:path');

const DEFAULT_PORT = 32408;

const USAGE = [
  'usage: parvel [--bundle FILE] [--downloads DIR] [--data DIR] [--name NAME] [--plain] [--no-bell] [--web [--port N] [--no-browser]] [--require-encryption]',
  '',
  'A messenger and file sender for the computers on this local network.',
  '',
  '  --downloads DIR  where accepted files go (default ~/Downloads/parvel; env PARVEL_DOWNLOADS)',
  '  --data DIR       where conversations are kept (default ~/.local/share/parvel; env PARVEL_DATA)',
  '  --name NAME      the name other peers see for this machine',
  '  --plain          one line per event instead of the full screen (also when output is not a terminal)',
  '  --no-bell        no terminal bell for texts and offers from a chat that is not open',
  '  --web            serve the messenger to a browser on this machine instead (http://127.0.0.1:PORT/)',
  '  --port N         the web interface\'s port (default 32408; 0 picks a free one)',
  '  --no-browser     with --web: do not open the default browser',
  '  --require-encryption  talk to no peer in plaintext (peers that cannot encrypt are refused)',
  '  --bundle FILE    run another JavaScript bundle instead of this application',
  '  -h, --help       this text',
  '',
  '       parvel service | peers | send | text | receive | status [options]   (see below)',
];

function parseOptions(args, env, home) {
  const options = {
    downloads: env.PARVEL_DOWNLOADS || path.join(home, 'Downloads', 'parvel'),
    data: env.PARVEL_DATA || path.join(env.XDG_DATA_HOME || path.join(home, '.local', 'share'), 'parvel'),
    name: null,
    plain: false,
    bell: true,
    web: false,
    port: DEFAULT_PORT,
    browser: true,
    requireEncryption: false,
  };
  for (let index = 0; index < args.length; ++index) {
    const arg = args[index];
    if (arg === '-h' || arg === '--help') {
      return { help: true };
    }
    if (arg === '--plain') {
      options.plain = true;
      continue;
    }
    if (arg === '--no-bell') {
      options.bell = false;
      continue;
    }
    if (arg === '--web') {
      options.web = true;
      continue;
    }
    if (arg === '--no-browser') {
      options.browser = false;
      continue;
    }
    if (arg === '--require-encryption') {
      options.requireEncryption = true;
      continue;
    }
    const match = /^--(downloads|data|name|port)(?:=(.*))?$/s.exec(arg);
    if (!match) {
      return { error: `unexpected argument '${arg}'` };
    }
    let value = match[2];
    if (value === undefined) {
      if (index + 1 >= args.length) {
        return { error: `--${match[1]} needs a value` };
      }
      value = args[++index];
    }
    if (value === '' || value.includes('\0')) {
      return { error: `--${match[1]} needs a value` };
    }
    if (match[1] === 'port') {
      if (!/^\d{1,5}$/.test(value) || Number(value) > 65535) {
        return { error: '--port needs a number from 0 to 65535' };
      }
      options.port = Number(value);
      continue;
    }
    options[match[1]] = match[1] === 'name' ? value : path.resolve(value);
  }
  if (options.web && options.plain) {
    return { error: '--web and --plain are two different faces: choose one' };
  }
  return options;
}

module.exports = { USAGE, parseOptions, DEFAULT_PORT };
