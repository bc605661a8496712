'use strict';
// The command line: "/command arguments" or plain text for the current chat
// ("//text" sends text that starts with a slash), and the table of commands:
// what each takes and what it does, given the core and the face that typed
// it. A face shows what only a face can show: help, the lists, the history.

const COMMANDS = {
  help: { usage: '/help', about: 'this list', args: 'none', run: ({ face }) => face.showHelp() },
  peers: { usage: '/peers', about: 'this machine and the list of peers', args: 'none', run: ({ face }) => face.showPeers() },
  chat: {
    usage: '/chat N|IP|NAME', about: 'open the conversation with a peer, show its history', args: 'rest',
    run: ({ core }, which) => core.openChat(which),
  },
  history: {
    usage: '/history [COUNT]', about: 'show more of the current conversation', args: 'optional',
    run: ({ core, face }, count) => {
      core.requireChat('no chat open: /chat N first');
      face.showHistory(count ?? 50);
    },
  },
  'send-file': {
    usage: '/send-file PATH...', about: 'offer files or folders to the current peer (Tab completes paths)', args: 'rest',
    run: ({ core }, line) => core.sendFiles(line),
  },
  transfers: { usage: '/transfers', about: 'list file offers and transfers', args: 'none', run: ({ face }) => face.showTransfers() },
  clear: {
    usage: '/clear', about: 'remove finished transfers from the lists', args: 'none',
    run: ({ core }) => core.notice({ kind: 'cleared', count: core.transfers.clearFinished() }),
  },
  accept: {
    usage: '/accept N', about: 'accept file offer N into the downloads folder', args: 'number',
    run: ({ core }, id) => core.transfers.accept(id),
  },
  decline: { usage: '/decline N', about: 'decline file offer N', args: 'number', run: ({ core }, id) => core.transfers.decline(id) },
  cancel: { usage: '/cancel N', about: 'cancel running transfer N', args: 'number', run: ({ core }, id) => core.transfers.cancel(id) },
  resume: {
    usage: '/resume N', about: 'resume interrupted download N into its partial file', args: 'number',
    run: ({ core }, id) => core.transfers.resume(id),
  },
  retry: { usage: '/retry', about: 'send again what failed in the current chat', args: 'none', run: ({ core }) => core.retry() },
  name: { usage: '/name NAME', about: 'rename this machine (peers are told)', args: 'rest', run: ({ core }, name) => core.rename(name) },
  offline: { usage: '/offline', about: 'appear offline to peers', args: 'none', run: ({ core }) => core.setOnline(false) },
  online: { usage: '/online', about: 'appear online again', args: 'none', run: ({ core }) => core.setOnline(true) },
  add: { usage: '/add IP', about: 'add a peer by address (e.g. on another subnet)', args: 'one', run: ({ core }, ip) => core.addPeer(ip) },
  discover: { usage: '/discover', about: 'look for peers again now', args: 'none', run: ({ core }) => core.discover() },
  verify: {
    usage: '/verify N [yes]', about: 'compare security codes with a peer; "yes" once they match marks it verified', args: 'rest',
    run: ({ core }, line) => core.verify(line),
  },
  forget: {
    usage: '/forget N', about: "forget a peer's key (after its identity changed): the next one is trusted", args: 'rest',
    run: ({ core }, which) => core.forgetKey(which),
  },
  trust: {
    usage: '/trust N [SIZE]', about: "accept a verified peer's offers without asking, up to SIZE (e.g. 500M; default 1G)", args: 'rest',
    run: ({ core }, line) => core.trust.trust(line),
  },
  untrust: { usage: '/untrust N', about: 'ask about its offers again', args: 'rest', run: ({ core }, which) => core.trust.untrust(which) },
  share: {
    usage: '/share PATH...|stop', about: 'serve files to any browser on the network by a link (with a QR code)', args: 'rest',
    run: ({ core }, line) => core.shares.share(line),
  },
  inbox: {
    usage: '/inbox [--max-size SIZE]|stop', about: 'take files from any browser on the network into the downloads folder', args: 'any',
    run: ({ core }, line) => core.shares.inbox(line),
  },
  quit: { usage: '/quit', about: 'stop and leave (also Ctrl-C, Ctrl-D)', args: 'none', run: ({ face }) => face.quit() },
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
  const name = Object.hasOwn(ALIASES, typed) ? ALIASES[typed] : typed;
  const rest = match[2].trim();
  const command = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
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
    case 'any':
      return { kind: 'command', name, arg: rest };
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

module.exports = { COMMANDS, ALIASES, parseLine, helpText };
