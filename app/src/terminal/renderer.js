'use strict';
// A small full-screen renderer: the screen is a list of rows, each built to
// exactly the terminal's width; drawing writes only the rows that differ
// from what is on the screen, so that a progress bar or a state mark changes
// in place. Key decoding and the terminal size come from Node (readline's
// keypress events, the stream's columns, rows and "resize").

const { cut, width: widthOf } = require('./text.js');

const ESC = '\u001b[';
const STYLES = { bold: '1', dim: '2', italic: '3', underline: '4', inverse: '7', red: '31', green: '32', yellow: '33',
  blue: '34', magenta: '35', cyan: '36' };

function sgr(style) {
  if (!style) {
    return '';
  }
  const codes = style.split(' ').map((name) => STYLES[name]).filter(Boolean);
  return codes.length > 0 ? `${ESC}${codes.join(';')}m` : '';
}

// One row of the screen: styled pieces of text, cut at the row's width.
class Row {
  constructor(width) {
    this.width = width;
    this.used = 0;
    this.parts = [];
  }

  get left() {
    return this.width - this.used;
  }

  // Adds text (no control characters) in a style, as much as fits; with
  // `ellipsis`, a cut text ends in "…".
  add(text, style = '', { ellipsis = false } = {}) {
    const shown = cut(String(text), this.left, { ellipsis });
    if (shown !== '') {
      this.parts.push([shown, style]);
      this.used += widthOf(shown);
    }
    return this;
  }

  // Spaces up to a column.
  padTo(column, style = '') {
    return column > this.used ? this.add(' '.repeat(Math.min(column, this.width) - this.used), style) : this;
  }

  // Text placed against the right edge, if it fits after what is there.
  addRight(text, style = '') {
    const size = widthOf(text);
    if (size <= this.left) {
      this.padTo(this.width - size);
      this.add(text, style);
    }
    return this;
  }

  // The row as the terminal should get it, padded to the full width.
  toString() {
    let text = '';
    for (const [piece, style] of this.parts) {
      const start = sgr(style);
      text += start ? `${start}${piece}${ESC}0m` : piece;
    }
    return text + ' '.repeat(Math.max(0, this.width - this.used));
  }

  // What a person reads on the row, without styles.
  plain() {
    return this.parts.map(([piece]) => piece).join('');
  }
}

class Screen {
  constructor(output) {
    this.output = output;
    this.shown = [];
    this.active = false;
  }

  get width() {
    return Math.max(20, this.output.columns || 80);
  }

  get height() {
    return Math.max(8, this.output.rows || 24);
  }

  // The alternate screen keeps the person's terminal as it was.
  enter() {
    this.active = true;
    this.output.write(`${ESC}?1049h${ESC}2J${ESC}H`);
    this.shown = [];
  }

  leave() {
    if (!this.active) {
      return;
    }
    this.active = false;
    this.output.write(`${ESC}0m${ESC}?25h${ESC}?1049l`);
  }

  // Everything is drawn again at the next draw (after a resize or Ctrl-L).
  invalidate() {
    this.shown = [];
    if (this.active) {
      this.output.write(`${ESC}0m${ESC}2J`);
    }
  }

  // rows: Row objects (or strings of the full width); cursor: { row, column }.
  draw(rows, cursor) {
    if (!this.active) {
      return;
    }
    let text = `${ESC}?25l`;
    const lines = rows.map((row) => row.toString());
    for (let index = 0; index < Math.max(lines.length, this.shown.length); ++index) {
      const line = lines[index] ?? '';
      if (line !== this.shown[index]) {
        text += `${ESC}${index + 1};1H${line}${line === '' ? `${ESC}2K` : ''}`;
      }
    }
    this.shown = lines;
    text += `${ESC}${cursor.row + 1};${cursor.column + 1}H${ESC}?25h`;
    this.output.write(text);
  }
}

module.exports = { Row, Screen, sgr };
