'use strict';
// The terminal faces' plain parts: text measured and cut by grapheme, the
// words of /send-file, the input line, the rows of the full screen, and a
// redraw that rewrites only what changed.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const { width, cut, wrap } = require('../../app/src/terminal/text.js');
const { InputLine } = require('../../app/src/terminal/input.js');
const { Row, Screen } = require('../../app/src/terminal/renderer.js');
const layout = require('../../app/src/terminal/layout.js');
const { splitWords, resolveSendPaths } = require('../../app/src/core/paths.js');
const { announcedRelative } = require('../../app/src/core/downloads.js');
const { Offers } = require('../../app/src/core/offers.js');

test('text is measured and cut by grapheme: wide characters take two columns, nothing is split', () => {
  const widths = [['abc', 3], ['漢字', 4], ['🎉', 2], ['👍🏽', 2], ['👨‍👩‍👧', 2], ['🇫🇷', 2], ['e\u0301', 1], ['❤️', 2], ['', 0]];
  for (const [text, expected] of widths) {
    assert.equal(width(text), expected, JSON.stringify(text));
  }
  const cuts = [
    ['ab🎉cd', 3, {}, 'ab'], ['ab🎉cd', 4, {}, 'ab🎉'], ['ab🎉cd', 4, { ellipsis: true }, 'ab…'], ['👨‍👩‍👧x', 1, {}, ''],
    ['e\u0301e\u0301', 1, {}, 'e\u0301'], ['short', 10, { ellipsis: true }, 'short'], ['漢字漢字', 5, { ellipsis: true }, '漢字…'],
  ];
  for (const [text, columns, options, expected] of cuts) {
    const shown = cut(text, columns, options);
    assert.equal(shown, expected, `${text} in ${columns}`);
    assert.ok(width(shown) <= columns);
    assert.ok(!shown.includes('\ufffd'));
  }
  assert.deepEqual(wrap('hello world, how are you', 12, 2), ['hello world,', '  how are', '  you']);
  assert.deepEqual(wrap('🎉🎉🎉🎉🎉', 5), ['🎉🎉', '🎉🎉', '🎉']);
  assert.deepEqual(wrap('averyveryverylongword', 8), ['averyver', 'yverylon', 'gword']);
});

test('/send-file words: quotes and backslashes keep spaces, wildcards only where unquoted', (t) => {
  const cases = [
    ['a b', ['a', 'b']],
    ['"a b" c', ['a b', 'c']],
    ["'it''s'", ['its']],
    ['my\\ file.txt', ['my file.txt']],
    ['"say \\"hi\\"" x', ['say "hi"', 'x']],
    ['*.txt "*.md" \\*.c', ['*.txt', '*.md', '*.c']],
  ];
  for (const [line, expected] of cases) {
    assert.deepEqual(splitWords(line).words.map((word) => word.text), expected, line);
  }
  assert.deepEqual(splitWords('*.txt "*.md" \\*.c').words.map((word) => word.wild), [true, false, false]);
  assert.equal(splitWords('"open').error, 'a double quote is not closed');

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-paths-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  for (const name of ['a.txt', 'b.txt', '*.txt', '.hidden.txt', 'c.md']) {
    fs.writeFileSync(path.join(folder, name), name);
  }
  const sent = (line) => resolveSendPaths(line, { fs, home: folder, cwd: folder });
  assert.deepEqual(sent('*.txt').files.map((file) => file.relative), ['*.txt', 'a.txt', 'b.txt']);
  assert.deepEqual(sent('\\*.txt').files.map((file) => file.relative), ['*.txt']);
  assert.deepEqual(sent('~/[ab].txt c.md').files.map((file) => file.relative), ['a.txt', 'b.txt', 'c.md']);
  assert.deepEqual(sent('.*.txt').files.map((file) => file.relative), ['.hidden.txt']);
  assert.equal(sent('*.png').error, "no file matches '*.png'");
});

test('an announced path names what the receiver recreates, each component made safe', () => {
  const cases = [
    ['/home/a/report.pdf', null],
    ['/home/a/./report.pdf', ['report.pdf']],
    ['/home/a/./photos/2024/a.jpg', ['photos', '2024', 'a.jpg']],
    ['/x/./photos/../../etc/passwd', ['photos', 'download', 'download', 'etc', 'passwd']],
    ['/x/./.ssh/id', ['ssh', 'id']],
    ['/x/./', null],
    ['/x/./a\u001b[2J/b\u202e.txt', ['a[2J', 'b.txt']],
  ];
  for (const [announced, expected] of cases) {
    assert.deepEqual(announcedRelative(announced), expected, announced);
  }
});

test('the input line edits by grapheme and remembers what was typed', () => {
  const line = new InputLine();
  line.insert('hi 🎉');
  line.backspace();
  assert.equal(line.text, 'hi ');
  line.insert('e');
  line.insert('\u0301');
  assert.equal(line.parts.length, 4, 'the accent joins its letter');
  line.home();
  line.delete();
  line.end();
  line.killWord();
  assert.equal(line.text, 'i ');
  assert.equal(line.take(), 'i ');
  line.insert('second');
  line.take();
  line.previous();
  assert.equal(line.text, 'second');
  line.previous();
  assert.equal(line.text, 'i ');
  line.next();
  line.next();
  assert.equal(line.text, '');
  line.set('x'.repeat(50));
  const view = line.view(20);
  assert.equal(view.column, 19);
  assert.equal(width(view.shown), 19);
});

test('full-screen rows: state marks after each sent text, date lines, transfer bars', () => {
  const day = Date.UTC(2026, 11, 15, 12);
  const entries = [
    { guid: 'a', direction: 'in', kind: 'text', text: 'first', timestamp: day - 86400000, name: 'bob', status: 'DELIVERED' },
    { guid: 'b', direction: 'out', kind: 'text', text: 'a reply long enough to wrap over two lines', timestamp: day, status: 'READ' },
    { guid: 'c', direction: 'out', kind: 'text', text: 'lost', timestamp: day, status: 'FAILED' },
  ];
  const view = layout.conversationLines(entries, 30, 20);
  const shown = view.lines.map((line) => line.map(([text]) => text).join(''));
  assert.equal(shown.filter((text) => text.startsWith('── ')).length, 2, shown.join('\n'));
  assert.ok(shown.some((text) => text.endsWith('✓✓ read')), shown.join('\n'));
  assert.ok(shown.some((text) => text.includes('lost') && text.includes('✗ failed')) || shown.at(-1).includes('✗ failed'));
  assert.ok(shown.every((text) => width(text) <= 30), shown.join('\n'));
  assert.deepEqual([view.first, view.last, view.more], [0, 2, false]);
  const scrolled = layout.conversationLines(entries, 30, 2, 1);
  assert.equal(scrolled.lines.length, 2);
  assert.equal(scrolled.more, true);

  const offers = new Offers();
  const offer = offers.add({ direction: 'in', ip: '10.0.0.2', state: 'receiving', name: 'big.iso', folder: null,
    files: [{ guid: 'g', name: 'big.iso', size: 4 * 1024 * 1024 }] });
  offer.current = 1024 * 1024;
  offer.meter.add(0, 0);
  offer.meter.add(1000, 1024 * 1024);
  const row = layout.transferRow(offer, 100, 'bob').plain();
  assert.match(row, /^ 1 ↓ big\.iso from bob +█+░+ +25% 1\.0 MiB\/4\.0 MiB 1\.0 MiB\/s 0:03 left/);
  assert.ok(width(row) <= 100);
  Object.assign(offer, { state: 'done', startedAt: 0, finishedAt: 2000, current: offer.size, savedTo: '/dl/big.iso' });
  assert.match(layout.transferRow(offer, 120, 'bob').plain(),
    /4\.0 MiB · done in 0:02 \(2\.0 MiB\/s on average\) · unverified → \/dl\/big\.iso/);
  // Resumed at 3 MiB a minute later: the figures are those of the last run.
  Object.assign(offer, { runStartedAt: 60000, runStartBytes: 3 * 1024 * 1024, finishedAt: 62000 });
  offer.files[0].verification = 'verified';
  assert.match(layout.transferRow(offer, 120, 'bob').plain(), /done in 0:02 \(512 KiB\/s on average\) · verified/);
});

test('a redraw writes only the rows that changed', () => {
  const output = new PassThrough();
  output.columns = 20;
  output.rows = 3;
  let written = '';
  output.on('data', (chunk) => { written += chunk; });
  const screen = new Screen(output);
  screen.enter();
  const rows = (mark) => ['title', `hello ${mark}`, 'input'].map((text) => new Row(20).add(text));
  screen.draw(rows('✓ sent'), { row: 2, column: 0 });
  written = '';
  screen.draw(rows('✓✓ read'), { row: 2, column: 0 });
  assert.match(written, /\u001b\[2;1Hhello ✓✓ read {7}/);
  assert.doesNotMatch(written, /title|input/);
  written = '';
  screen.draw(rows('✓✓ read'), { row: 2, column: 0 });
  assert.doesNotMatch(written, /hello/, 'nothing changed, nothing rewritten');
});

test('the full screen\'s notice row: old news goes after a minute, a long warning takes two rows', (t) => {
  const { ScreenFace } = require('../../app/src/terminal/screen.js');
  const { makeCore } = require('./app-fakes.js');
  const app = makeCore(t);
  let now = 0;
  const face = new ScreenFace({ core: app.core, input: null, output: { columns: 60, rows: 20, write() {}, on() {} }, now: () => now,
    timers: app.timers });
  const shown = () => face.noticeRows(60).map((row) => row.parts.map(([text]) => text).join(''));
  face.tell('short news');
  assert.deepEqual(shown(), ['short news']);
  now += 61000;
  assert.deepEqual(shown(), ['']);
  face.tell(`! ${'a warning with its commands '.repeat(3)}/forget 1`);
  const rows = shown();
  assert.equal(rows.length, 2);
  assert.match(rows[1], /\/forget 1$/);
});
