'use strict';
// The command line: "/command arguments" or plain text for the current chat.
// "//text" sends text that starts with a slash.

const COMMANDS = {
  help: { usage: '/help', about: 'this list', args: 'none' },
  peers: { usage: '/peers', about: 'this machine and the list of peers', args: 'none' },
  chat: { usage: '/chat N|IP', about: 'open the conversation with peer N (or address IP), show its history', args: 'one' },
  history: { usage: '/history [COUNT]', about: 'show more of the current conversation', args: 'optional' },
  'send-file': { usage: '/send-file PATH', about: 'offer a file to the current peer (Tab completes paths)', args: 'rest' },
  transfers: { usage: '/transfers', about: 'list file offers and transfers', args: 'none' },
  accept: { usage: '/accept N', about: 'accept file offer N into the downloads folder', args: 'number' },
  decline: { usage: '/decline N', about: 'decline file offer N', args: 'number' },
  cancel: { usage: '/cancel N', about: 'cancel running transfer N', args: 'number' },
  resume: { usage: '/resume N', about: 'resume interrupted download N into its partial file', args: 'number' },
  name: { usage: '/name NAME', about: 'rename this machine (peers are told)', args: 'rest' },
  offline: { usage: '/offline', about: 'appear offline to peers', args: 'none' },
  online: { usage: '/online', about: 'appear online again', args: 'none' },
  add: { usage: '/add IP', about: 'add a peer by address (e.g. on another subnet)', args: 'one' },
  discover: { usage: '/discover', about: 'look for peers again now', args: 'none' },
  quit: { usage: '/quit', about: 'stop and leave (also Ctrl-C, Ctrl-D)', args: 'none' },
};

const ALIASES = { exit: 'quit', q: 'quit', h: 'help', '?': 'help', file: 'send-file', send: 'send-file' };

// Answers one of:
//   { kind: 'empty' }
//   { kind: 'text', text }
//   { kind: 'command', name, arg }       arg: string, number or undefined
//   { kind: 'error', message }
function parseLine(line) {
  const trimmed = String(line).replace(/[\r\n]+$/, '');
  if (trimmed.trim() === '') {
    return { kind: 'empty' };
  }
  if (!trimmed.startsWith('/')) {
    return { kind: 'text', text: trimmed };
  }
  if (trimmed.startsWith('//')) {
    return { kind: 'text', text: trimmed.slice(1) };
  }
  const match = /^\/(\S+)\s*(.*)$/s.exec(trimmed);
  const typed = match[1].toLowerCase();
  const name = ALIASES[typed] ?? typed;
  const rest = match[2].trim();
  const command = COMMANDS[name];
  if (!command) {
    return { kind: 'error', message: `unknown command '/${typed}' (try /help)` };
  }
  const usage = `usage: ${command.usage}`;
  switch (command.args) {
    case 'none':
      return rest === '' ? { kind: 'command', name } : { kind: 'error', message: usage };
    case 'one':
      return rest !== '' && !/\s/.test(rest) ? { kind: 'command', name, arg: rest } : { kind: 'error', message: usage };
    case 'rest':
      return rest !== '' ? { kind: 'command', name, arg: rest } : { kind: 'error', message: usage };
    case 'optional':
      if (rest === '') {
        return { kind: 'command', name };
      }
      return /^[1-9][0-9]{0,5}$/.test(rest) ? { kind: 'command', name, arg: Number(rest) } : { kind: 'error', message: usage };
    case 'number':
      return /^[1-9][0-9]{0,8}$/.test(rest) ? { kind: 'command', name, arg: Number(rest) } : { kind: 'error', message: usage };
    default:
      return { kind: 'error', message: usage };
  }
}

function helpText() {
  const width = Math.max(...Object.values(COMMANDS).map((command) => command.usage.length));
  return [
    'Type text and press Enter to send it to the current chat ("//" sends a leading "/").',
    ...Object.values(COMMANDS).map((command) => `  ${command.usage.padEnd(width)}  ${command.about}`),
  ];
}

// Paths typed after /send-file may be quoted for spaces; a leading "~" is home.
function unquotePath(text, home) {
  let value = text.trim();
  if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0]) {
    value = value.slice(1, -1);
  }
  if (value === '~' || value.startsWith('~/')) {
    value = home + value.slice(1);
  }
  return value;
}

module.exports = { COMMANDS, parseLine, helpText, unquotePath };
