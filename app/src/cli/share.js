'use strict';
// `parvel share` and `parvel inbox`: serve a link on the network until the
// time limit, the last download of a one-time share, or Ctrl-C, showing the
// link (with a QR code), what it is safe for, and every transfer as it goes.
// They need no engine: nothing goes through the service.

const QRCode = require('qrcode');
const { startShare, startInbox } = require('../share/share.js');
const { sanitize } = require('../terminal/sanitize.js');
const { formatSize, formatTime } = require('../format.js');
const { EXIT_CODES } = require('./outcomes.js');

const PROGRESS_LINE_EVERY_MS = 1000;
const PLAIN_WARNING = 'Plain HTTP: anyone on this network can read the link and the files on their way.\n' +
  '--https encrypts them (compare the fingerprint the browser shows with the one printed then).';
const ENDINGS = { stopped: 'stopped', time: 'the time limit was reached', once: 'every file was downloaded' };

function endingText(reason) {
  return ENDINGS[reason] ?? String(reason);
}

function arrow(kind) {
  return kind === 'download' ? '↓' : '↑';
}

// One line per transfer's start and end, and its progress at most once a second.
class TransferLines {
  constructor(write, now = () => Date.now()) {
    this.write = write;
    this.now = now;
    this.shownAt = new Map();
  }

  show(transfer) {
    const head = `${transfer.address} ${arrow(transfer.kind)} ${sanitize(transfer.name)}`;
    const percent = transfer.size > 0 ? Math.floor((100 * transfer.current) / transfer.size) : 100;
    if (transfer.state === 'progress') {
      const last = this.shownAt.get(transfer.id) ?? 0;
      if (this.now() - last < PROGRESS_LINE_EVERY_MS || transfer.current >= transfer.size) {
        return;
      }
      this.shownAt.set(transfer.id, this.now());
      this.write(`${head} ${percent}% ${formatSize(transfer.current)}/${formatSize(transfer.size)}`);
      return;
    }
    this.shownAt.delete(transfer.id);
    const words = {
      start: `started (${formatSize(transfer.size)})`,
      done: transfer.saved ? `saved as ${sanitize(transfer.saved)}` : `done (${formatSize(transfer.size)})`,
      failed: `failed: ${sanitize(transfer.reason)}`,
      refused: `refused: ${sanitize(transfer.reason)}`,
    };
    this.write(`${head} ${words[transfer.state]}`);
  }
}

async function heading(name, server, stopHint = 'Ctrl-C stops it') {
  const [link, ...others] = server.links;
  const what = name === 'share'
    ? `Sharing ${server.set.files.length} ${server.set.files.length === 1 ? 'file' : 'files'} (${formatSize(server.set.totalSize)})` +
      `${server.oneDownload ? ', each for one download' : ''}`
    : `Taking files into ${sanitize(server.inbox.folder)} (at most ${formatSize(server.inbox.maxSize)} a file)`;
  const lines = [`${what} until ${formatTime(server.endsAt)} (${stopHint}). Open on the other device:`, '', `  ${link}`, ''];
  lines.push(await QRCode.toString(link, { type: 'terminal', small: true }));
  if (others.length > 0) {
    lines.push(`Also at: ${others.join('  ')}`);
  }
  if (server.access.pin) {
    lines.push(`PIN: ${server.access.pin}`);
  }
  if (server.tls) {
    const { code, fingerprint, certificateFingerprint } = server.identity;
    lines.push(`This machine's security code: ${code}. Compare with what the browser shows of its certificate:`,
      `  SHA-256 of the certificate: ${certificateFingerprint.replace(/:/g, ' ')}`,
      `  SHA-256 of the public key:  ${fingerprint.match(/../g).join(' ').toUpperCase()}`);
  } else {
    lines.push(PLAIN_WARNING);
  }
  return lines.join('\n');
}

async function runShareCommand(name, { options, positional }, { registry, home, output, errors, processEvents = process }) {
  const identity = () => registry.getEnforcing('ReactNativeUtilityModule').GetIdentity(options.data);
  const common = { minutes: options.minutes, pin: options.pin, https: options.https, port: options.port, identity, home };
  const started = name === 'share' ? await startShare(positional, { ...common, once: options.once })
    : await startInbox({ ...common, downloads: options.downloads, maxSize: options.maxSize ?? undefined });
  if (started.error) {
    errors.write(`parvel ${name}: ${sanitize(started.error)}\n`);
    return EXIT_CODES.error;
  }
  const { server } = started;
  const write = (line) => output.write(`${line}\n`);
  const lines = new TransferLines(write);
  if (options.json) {
    write(JSON.stringify({
      event: 'listening', links: server.links, pin: server.access.pin, https: Boolean(server.tls),
      ...(server.identity ?? {}),
      ends_at: server.endsAt,
    }));
  } else {
    write(await heading(name, server));
  }
  server.on('transfer', (transfer) => (options.json ? write(JSON.stringify({ event: 'transfer', ...transfer })) : lines.show(transfer)));
  server.on('notice', (notice) => (options.json ? write(JSON.stringify({ event: 'notice', ...notice })) : write(sanitize(notice.text))));
  const stop = () => server.stop('stopped');
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    processEvents.on(signal, stop);
  }
  const { reason } = await new Promise((resolve) => server.once('end', resolve));
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    processEvents.off(signal, stop);
  }
  write(options.json ? JSON.stringify({ event: 'end', status: 'ok', message: endingText(reason), result: { reason } })
    : `parvel ${name}: ended: ${endingText(reason)}`);
  return EXIT_CODES.ok;
}

module.exports = { runShareCommand, TransferLines, PLAIN_WARNING, heading, endingText };
