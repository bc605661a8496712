'use strict';
// The one-shot commands of the command line, their options and their help.

const path = require('node:path');

const COMMON = [
  ['--data DIR', 'the data folder (and so the service) to use (default ~/.local/share/parvel; env PARVEL_DATA)'],
  ['--wait SECONDS', 'how long to look for peers when no service runs (default 10)'],
  ['--service', 'only through a running service: fail at once when none runs'],
  ['--json', 'machine-readable JSON lines on standard output'],
  ['-h, --help', 'this text'],
];

const ENGINE = [
  ['--downloads DIR', 'where accepted files go (default ~/Downloads/parvel; env PARVEL_DOWNLOADS)'],
  ['--name NAME', 'the name other peers see for this machine'],
  ['--require-encryption', 'talk to no peer in plaintext'],
];

// A link for browsers (share, inbox): what protects it and where it listens.
const LINK = [
  ['--pin', 'the page asks for a PIN (shown here)'],
  ['--https', "encrypt with this machine's certificate (its code is shown to compare with the browser's)"],
  ['--port N', 'serve on port N (default: any free one)'],
];

const COMMANDS = {
  service: {
    usage: 'parvel service [--data DIR] [--downloads DIR] [--name NAME] [--require-encryption]',
    about: 'keep parvel running without a screen: receive texts and offers, keep the history, send what waits in the queue',
    options: [ENGINE[0], ENGINE[1], ENGINE[2], COMMON[0], COMMON[4]],
    positional: [0, 0],
  },
  peers: {
    usage: 'parvel peers [--json] [--names]',
    about: 'list the peers (waits --wait seconds for them when no service runs)',
    options: [['--names', 'only the names, one a line'], ...COMMON, ...ENGINE],
    positional: [0, 0],
  },
  send: {
    usage: 'parvel send PATH... --to NAME|IP [--json]',
    about: 'offer files and folders to a peer as one offer; ends when they arrived or were refused',
    options: [['--to NAME|IP', 'the peer'], ...COMMON, ...ENGINE],
    positional: [1, Infinity],
  },
  text: {
    usage: 'parvel text NAME|IP TEXT',
    about: 'send a text; ends once the peer confirmed it',
    options: [...COMMON, ...ENGINE],
    positional: [2, Infinity],
  },
  receive: {
    usage: 'parvel receive [--from NAME] [--to DIR] [--once] [--json]',
    about: 'accept the offers that arrive (from one peer) and print where each was saved',
    options: [['--from NAME|IP', 'only offers of this peer'], ['--to DIR', 'save into DIR (default: the downloads folder)'],
      ['--once', 'end after the first offer'], ...COMMON, ...ENGINE],
    positional: [0, 0],
  },
  share: {
    usage: 'parvel share PATH... [--once] [--minutes N] [--pin] [--https]',
    about: 'hand files to any browser on the network: a link (and QR code) that serves exactly these files and folders',
    options: [['--once', 'each file can be downloaded once; the share ends when all were'],
      ['--minutes N', 'end the share after N minutes (default 15)'], ...LINK, COMMON[0], COMMON[3], COMMON[4]],
    positional: [1, Infinity],
  },
  inbox: {
    usage: 'parvel inbox [--minutes N] [--max-size SIZE]',
    about: 'take files from any browser on the network: a link to an upload page that saves into the downloads folder',
    options: [['--minutes N', 'end the inbox after N minutes (default 15)'],
      ['--max-size SIZE', 'the largest file taken, e.g. 500M or 2G (default 4G)'], ENGINE[0], ...LINK, COMMON[0], COMMON[3], COMMON[4]],
    positional: [0, 0],
  },
  trust: {
    usage: 'parvel trust NAME|IP [--max-size SIZE]',
    about: "accept a verified peer's offers without asking (into the downloads folder), up to a size",
    options: [['--max-size SIZE', 'the largest offer accepted without asking, e.g. 500M or 2G (default 1G)'], ...COMMON, ...ENGINE],
    positional: [1, 1],
  },
  untrust: {
    usage: 'parvel untrust NAME|IP',
    about: "ask about a peer's offers again",
    options: [...COMMON, ...ENGINE],
    positional: [1, 1],
  },
  status: {
    usage: 'parvel status [--json]',
    about: "this machine's name, addresses and peers, and whether a service runs",
    options: [...COMMON, ...ENGINE],
    positional: [0, 0],
  },
};

const EXIT_HELP = [
  'Exit codes: 0 done (every file arrived verified, or acknowledged by a peer in plaintext, which cannot tell;',
  'the text was delivered), 1 error, 2 bad usage, 3 peer not found, 4 declined, 5 cancelled, 6 failed (a',
  'checksum mismatch too), 7 not delivered yet (kept in the queue), 8 a service already runs for this data folder.',
];

const SHARE_EXIT_HELP = ['Exit codes: 0 the share ended (time limit, all downloaded, or Ctrl-C), 1 error, 2 bad usage.'];

function commandHelp(name) {
  const command = COMMANDS[name];
  const width = Math.max(...command.options.map(([option]) => option.length));
  return [`usage: ${command.usage}`, '', command.about, '',
    ...command.options.map(([option, about]) => `  ${option.padEnd(width)}  ${about}`), '',
    ...(SHARING.has(name) ? SHARE_EXIT_HELP : EXIT_HELP)].join('\n');
}

function commandsHelp() {
  const width = Math.max(...Object.keys(COMMANDS).map((name) => name.length));
  return ['One-shot commands (through the service when one runs; `parvel COMMAND --help` tells more):',
    ...Object.entries(COMMANDS).map(([name, command]) => `  ${name.padEnd(width)}  ${command.about}`)];
}

// The commands that serve browsers on their own, without an engine.
const SHARING = new Set(['share', 'inbox']);

const FLAGS = new Set(['--json', '--names', '--once', '--service', '--require-encryption', '--pin', '--https']);
const VALUES = new Set(['--data', '--wait', '--downloads', '--name', '--to', '--from', '--minutes', '--max-size', '--port']);
const SIZE_UNITS = { '': 1, K: 1024, M: 1024 ** 2, G: 1024 ** 3, T: 1024 ** 4 };

// "500M", "2G", "1.5GiB", "700000": bytes, or null.
function parseSize(text) {
  const match = /^(\d+(?:\.\d+)?)\s*([KMGT]?)(?:i?B)?$/i.exec(text);
  if (!match) {
    return null;
  }
  const bytes = Math.floor(Number(match[1]) * SIZE_UNITS[match[2].toUpperCase()]);
  return bytes > 0 && Number.isSafeInteger(bytes) ? bytes : null;
}

// The numbers of share and inbox: answers an error text, or null once set.
function sharingValue(flag, value, options) {
  if (flag === '--minutes') {
    if (!/^\d+(\.\d+)?$/.test(value) || Number(value) <= 0 || Number(value) > 24 * 60) {
      return '--minutes needs a number of minutes (more than 0, at most 1440)';
    }
    options.minutes = Number(value);
  } else if (flag === '--max-size') {
    options.maxSize = parseSize(value);
    if (options.maxSize === null) {
      return '--max-size needs a size such as 500M or 2G';
    }
  } else {
    if (!/^\d+$/.test(value) || Number(value) > 65535) {
      return '--port needs a port number (0-65535)';
    }
    options.port = Number(value);
  }
  return null;
}

// Answers { name, help } or { name, options, positional } or { name, error }.
function parseCommand(name, args, env, home) {
  const allowed = new Set(COMMANDS[name].options.map(([option]) => option.split(/[ ,]/)[0]));
  const options = {
    data: env.PARVEL_DATA || path.join(env.XDG_DATA_HOME || path.join(home, '.local', 'share'), 'parvel'),
    downloads: env.PARVEL_DOWNLOADS || path.join(home, 'Downloads', 'parvel'),
    name: null, requireEncryption: false, json: false, names: false, once: false, service: false, waitMs: 10000, to: null, from: null,
    pin: false, https: false, minutes: 15, maxSize: null, port: 0,
  };
  const positional = [];
  let ended = false;
  for (let index = 0; index < args.length; ++index) {
    const arg = args[index];
    if (ended || !arg.startsWith('-') || arg === '-') {
      positional.push(arg);
      continue;
    }
    if (arg === '--') {
      ended = true;
      continue;
    }
    if (arg === '-h' || arg === '--help') {
      return { name, help: true };
    }
    const [flag, inline] = arg.includes('=') ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)] : [arg, undefined];
    if (!allowed.has(flag)) {
      return { name, error: `unknown option '${flag}'` };
    }
    if (FLAGS.has(flag)) {
      options[{ '--require-encryption': 'requireEncryption' }[flag] ?? flag.slice(2)] = true;
      continue;
    }
    let value = inline;
    if (value === undefined) {
      if (index + 1 >= args.length) {
        return { name, error: `${flag} needs a value` };
      }
      value = args[++index];
    }
    if (!VALUES.has(flag) || value === '' || value.includes('\0')) {
      return { name, error: `${flag} needs a value` };
    }
    if (flag === '--wait') {
      if (!/^\d+(\.\d+)?$/.test(value) || Number(value) > 3600) {
        return { name, error: '--wait needs a number of seconds (at most 3600)' };
      }
      options.waitMs = Math.round(Number(value) * 1000);
      continue;
    }
    if (['--minutes', '--max-size', '--port'].includes(flag)) {
      const error = sharingValue(flag, value, options);
      if (error) {
        return { name, error };
      }
      continue;
    }
    options[flag.slice(2)] = ['--data', '--downloads'].includes(flag) || (flag === '--to' && name === 'receive') ? path.resolve(value) : value;
  }
  const [least, most] = COMMANDS[name].positional;
  if (positional.length < least || positional.length > most) {
    return { name, error: positional.length < least ? 'missing arguments' : `unexpected argument '${positional[least]}'` };
  }
  if (name === 'send' && !options.to) {
    return { name, error: 'send needs --to NAME|IP' };
  }
  return { name, options, positional };
}

module.exports = { COMMANDS, SHARING, commandHelp, commandsHelp, parseCommand, parseSize };
