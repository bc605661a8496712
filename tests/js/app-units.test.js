'use strict';
// The application's plain functions: sanitising network text, naming
// downloads, formatting figures, parsing the command line, the history store.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { visible: sanitize } = require('../../app/src/visible.js');
const { safeBaseName, chooseDownloadPath } = require('../../app/src/core/downloads.js');
const { formatSize, formatSpeed, formatDuration, progressBar, formatProgress, RateMeter } = require('../../app/src/format.js');
const { parseLine } = require('../../app/src/core/commands.js');
const { parseOptions, DEFAULT_PORT } = require('../../app/src/options.js');

const faces = { web: false, port: DEFAULT_PORT, browser: true, requireEncryption: false };
const bundle = require('../../app/bundle.js');

// Nothing a terminal or a page acts on may survive: ESC, C0/C1 controls, DEL,
// bidi controls; nor anything that shows nothing.
const TERMINAL_CONTROLS = /[\u0000-\u001f\u007f-\u009f\u061c\u200b\u200e\u200f\u202a-\u202e\u2060\u2066-\u2069\u2028\u2029\ufeff]/;

test('control sequences and invisible characters from the network are made visible, printable text is kept', () => {
  const cases = [
    ['plain text, ünïcödé, 漢字 and emoji 🎉', 'plain text, ünïcödé, 漢字 and emoji 🎉'],
    ['\u001b[2J\u001b[H clear screen', '\u241b[2J\u241b[H clear screen'],
    ['\u001b]0;owned title\u0007', '\u241b]0;owned title\u2407'],
    ['\u009b31m C1 CSI', '<U+009B>31m C1 CSI'],
    ['\u009d0;title\u009c C1 OSC', '<U+009D>0;title<U+009C> C1 OSC'],
    ['line\r\noverwrite\bback', 'line\u240d\u240aoverwrite\u2408back'],
    ['tab\there, NUL\u0000, DEL\u007f', 'tab\u2409here, NUL\u2400, DEL\u2421'],
    ['invoice\u202efdp.exe', 'invoice<U+202E>fdp.exe'],
    ['\u2066isolate\u2069 \u200fmark \u061c', '<U+2066>isolate<U+2069> <U+200F>mark <U+061C>'],
    ['zero\u200bwidth\u2060join\ufeffbom\u00adsoft', 'zero<U+200B>width<U+2060>join<U+FEFF>bom<U+00AD>soft'],
    ['line\u2028separator', 'line<U+2028>separator'],
    // A joiner inside an emoji sequence is part of the picture; a stray one is named.
    ['family 👨\u200d👩\u200d👧, stray a\u200db', 'family 👨\u200d👩\u200d👧, stray a<U+200D>b'],
    ['Arabic مرحبا and Hebrew שלום', 'Arabic مرحبا and Hebrew שלום'],
    [undefined, ''],
    [42, '42'],
  ];
  for (const [input, expected] of cases) {
    const shown = sanitize(input);
    assert.equal(shown, expected, JSON.stringify(input));
    assert.doesNotMatch(shown, TERMINAL_CONTROLS, JSON.stringify(input));
  }
  // A text of several lines stays several lines where a face can show them.
  assert.equal(sanitize('one\ntwo\u001b', { lines: true }), 'one\ntwo\u241b');
  // Every code point below U+00A0 that is a control, one by one.
  for (let code = 0; code < 0xa0; ++code) {
    if (code < 0x20 || code >= 0x7f) {
      assert.doesNotMatch(sanitize(`a${String.fromCodePoint(code)}b`), TERMINAL_CONTROLS, `U+${code.toString(16)}`);
    }
  }
});

test('download names: the base name only, never outside the folder, never a hidden or special name', () => {
  const cases = [
    ['/home/alice/report.pdf', 'report.pdf'],
    ['C:\\Users\\bob\\photo.jpg', 'photo.jpg'],
    ['../../etc/passwd', 'passwd'],
    ['..\\..\\windows\\system.ini', 'system.ini'],
    ['/tmp/..', 'download'],
    ['.', 'download'],
    ['', 'download'],
    ['dir/', 'download'],
    ['/x/.bashrc', 'bashrc'],
    ['/x/...hidden', 'hidden'],
    ['/x/na\u001b[2Jme\u202e.txt', 'na[2Jme.txt'],
    ['/x/nul\u0000byte', 'nulbyte'],
    [`/x/${'é'.repeat(300)}`, 'é'.repeat(100)],
  ];
  const folder = path.join(os.tmpdir(), 'downloads');
  for (const [senderPath, expected] of cases) {
    assert.equal(safeBaseName(senderPath), expected, JSON.stringify(senderPath));
    const chosen = chooseDownloadPath(folder, senderPath, () => false);
    assert.equal(path.dirname(chosen), folder, chosen);
    assert.equal(path.basename(chosen), expected);
  }
});

test('download names that exist get numbered variants before the extension', () => {
  const folder = '/downloads';
  const taken = new Set(['/downloads/a.txt', '/downloads/a (1).txt', '/downloads/archive.tar.gz', '/downloads/README']);
  const cases = [
    ['a.txt', '/downloads/a (2).txt'],
    ['b.txt', '/downloads/b.txt'],
    ['archive.tar.gz', '/downloads/archive.tar (1).gz'],
    ['README', '/downloads/README (1)'],
  ];
  for (const [name, expected] of cases) {
    assert.equal(chooseDownloadPath(folder, `/from/${name}`, (candidate) => taken.has(candidate)), expected);
  }
  assert.throws(() => chooseDownloadPath(folder, 'x', () => true), /no free name/);
});

test('sizes, speeds, durations and progress read well', () => {
  const sizes = [[0, '0 B'], [1023, '1023 B'], ['1024', '1.0 KiB'], [1536, '1.5 KiB'], [5 * 1024 * 1024 + 3, '5.0 MiB'],
    [150 * 1024 * 1024, '150 MiB'], ['18446744073709551615', '16.0 EiB'], ['nonsense', '?'], [-1, '?']];
  for (const [bytes, expected] of sizes) {
    assert.equal(formatSize(bytes), expected, String(bytes));
  }
  assert.equal(formatSpeed(2 * 1024 * 1024), '2.0 MiB/s');
  assert.equal(formatSpeed(NaN), '? B/s');
  const durations = [[0, '0:00'], [4.2, '0:05'], [61, '1:01'], [3600, '1:00:00'], [3725, '1:02:05'], [NaN, '--:--'],
    [Infinity, '--:--'], [-1, '--:--']];
  for (const [seconds, expected] of durations) {
    assert.equal(formatDuration(seconds), expected, String(seconds));
  }
  assert.equal(progressBar(0, 10), '[----------]');
  assert.equal(progressBar(55, 10), '[#####-----]');
  assert.equal(progressBar(250, 10), '[##########]');
  assert.equal(formatProgress(512, 1024, 256), '[##########----------] 50% 512 B/1.0 KiB 256 B/s 0:02 left');
  assert.equal(formatProgress(1024, 1024, 256), '[####################] 100% 1.0 KiB/1.0 KiB');
  assert.equal(formatProgress(0, 1024, NaN), '[--------------------] 0% 0 B/1.0 KiB ? B/s --:-- left');
});

test('the speed follows the recent rate, not the average since the start', () => {
  const meter = new RateMeter(3000);
  assert.ok(Number.isNaN(meter.rate()));
  meter.add(0, 0);
  meter.add(1000, 1000);
  assert.equal(meter.rate(), 1000);
  for (let second = 2; second <= 10; ++second) {
    meter.add(second * 1000, 1000 + (second - 1) * 10000);
  }
  assert.equal(meter.rate(), 10000);
  // After a pause, or from fewer bytes, it starts over.
  meter.add(60000, 100000);
  assert.ok(Number.isNaN(meter.rate()), 'the pause is not this run');
  meter.add(61000, 150000);
  assert.equal(meter.rate(), 50000);
  meter.add(61500, 20000);
  meter.add(62000, 25000);
  assert.equal(meter.rate(), 10000);
});

test('command lines: commands with their arguments, plain text, and readable mistakes', () => {
  const cases = [
    ['', { kind: 'empty' }],
    ['   ', { kind: 'empty' }],
    ['hello there', { kind: 'text', text: 'hello there' }],
    ['  indented', { kind: 'text', text: '  indented' }],
    ['//etc is a folder', { kind: 'text', text: '/etc is a folder' }],
    ['/peers', { kind: 'command', name: 'peers' }],
    ['/PEERS', { kind: 'command', name: 'peers' }],
    ['/chat 2', { kind: 'command', name: 'chat', arg: '2' }],
    ['/chat 10.0.0.7', { kind: 'command', name: 'chat', arg: '10.0.0.7' }],
    ['/chat Bob Smith', { kind: 'command', name: 'chat', arg: 'Bob Smith' }],
    ['/send-file /tmp/a b.txt', { kind: 'command', name: 'send-file', arg: '/tmp/a b.txt' }],
    ['/file x', { kind: 'command', name: 'send-file', arg: 'x' }],
    ['/accept 3', { kind: 'command', name: 'accept', arg: 3 }],
    ['/decline 1', { kind: 'command', name: 'decline', arg: 1 }],
    ['/cancel 12', { kind: 'command', name: 'cancel', arg: 12 }],
    ['/resume 4', { kind: 'command', name: 'resume', arg: 4 }],
    ['/name  Alice  Smith ', { kind: 'command', name: 'name', arg: 'Alice  Smith' }],
    ['/history', { kind: 'command', name: 'history' }],
    ['/history 100', { kind: 'command', name: 'history', arg: 100 }],
    ['/add 192.168.7.9', { kind: 'command', name: 'add', arg: '192.168.7.9' }],
    ['/quit', { kind: 'command', name: 'quit' }],
    ['/exit', { kind: 'command', name: 'quit' }],
    ['/accept', { kind: 'error', message: 'usage: /accept N' }],
    ['/accept x', { kind: 'error', message: 'usage: /accept N' }],
    ['/accept 0', { kind: 'error', message: 'usage: /accept N' }],
    ['/accept -1', { kind: 'error', message: 'usage: /accept N' }],
    ['/chat', { kind: 'error', message: 'usage: /chat N|IP|NAME' }],
    ['/constructor', { kind: 'error', message: "unknown command '/constructor' (try /help)" }],
    ['/retry', { kind: 'command', name: 'retry' }],
    ['/peers now', { kind: 'error', message: 'usage: /peers' }],
    ['/send-file', { kind: 'error', message: 'usage: /send-file PATH...' }],
    ['/frobnicate', { kind: 'error', message: "unknown command '/frobnicate' (try /help)" }],
  ];
  for (const [line, expected] of cases) {
    assert.deepEqual(parseLine(line), expected, JSON.stringify(line));
  }
});

test('options: folders from the command line or the environment, mistakes named', () => {
  const home = '/home/u';
  assert.deepEqual(parseOptions([], {}, home),
    { downloads: '/home/u/Downloads/parvel', data: '/home/u/.local/share/parvel', name: null, plain: false, bell: true, ...faces });
  assert.deepEqual(parseOptions([], { PARVEL_DOWNLOADS: '/d', PARVEL_DATA: '/s' }, home),
    { downloads: '/d', data: '/s', name: null, plain: false, bell: true, ...faces });
  assert.deepEqual(parseOptions([], { XDG_DATA_HOME: '/xdg' }, home).data, '/xdg/parvel');
  assert.deepEqual(parseOptions(['--downloads', '/d', '--data=/s', '--name', 'Box', '--plain', '--no-bell'], {}, home),
    { downloads: '/d', data: '/s', name: 'Box', plain: true, bell: false, ...faces });
  const web = (args) => {
    const options = parseOptions(args, {}, home);
    return options.error ? options : { web: options.web, port: options.port, browser: options.browser };
  };
  assert.deepEqual(web(['--web']), { web: true, port: DEFAULT_PORT, browser: true });
  assert.deepEqual(web(['--web', '--port', '0', '--no-browser']), { web: true, port: 0, browser: false });
  assert.deepEqual(web(['--port=65535', '--web']), { web: true, port: 65535, browser: true });
  for (const bad of [['--port', '65536'], ['--port', '-1'], ['--port', 'http'], ['--port=']]) {
    assert.match(web(bad).error, /--port needs/, bad.join(' '));
  }
  assert.equal(parseOptions(['--require-encryption'], {}, home).requireEncryption, true);
  assert.deepEqual(web(['--web', '--plain']), { error: '--web and --plain are two different faces: choose one' });
  assert.deepEqual(parseOptions(['--data', '/s', '-h'], {}, home), { help: true });
  assert.deepEqual(parseOptions(['--data'], {}, home), { error: '--data needs a value' });
  assert.deepEqual(parseOptions(['--name='], {}, home), { error: '--name needs a value' });
  assert.deepEqual(parseOptions(['-x'], {}, home), { error: "unexpected argument '-x'" });
});

test('the application bundle is built from the current sources', () => {
  assert.equal(fs.readFileSync(bundle.target, 'utf8'), bundle.generate(), 'run `node app/bundle.js`');
});
