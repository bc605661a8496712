'use strict';
// The input line being typed: its text, the cursor (counted in graphemes, so
// that an emoji is moved over and deleted whole) and the lines typed before.

const { graphemes, width } = require('./text.js');

const HISTORY_SIZE = 200;

class InputLine {
  constructor() {
    this.parts = [];
    this.cursor = 0;
    this.typed = [];
    this.recall = null;
  }

  get text() {
    return this.parts.join('');
  }

  set(text) {
    this.parts = graphemes(text);
    this.cursor = this.parts.length;
  }

  insert(text) {
    const added = graphemes(text);
    this.parts.splice(this.cursor, 0, ...added);
    this.cursor += added.length;
    // Joining may have made one grapheme of two (a letter and its accent).
    const before = this.parts.slice(0, this.cursor).join('');
    this.parts = graphemes(this.text);
    this.cursor = graphemes(before).length;
  }

  backspace() {
    if (this.cursor > 0) {
      this.parts.splice(--this.cursor, 1);
    }
  }

  delete() {
    this.parts.splice(this.cursor, 1);
  }

  left() {
    this.cursor = Math.max(0, this.cursor - 1);
  }

  right() {
    this.cursor = Math.min(this.parts.length, this.cursor + 1);
  }

  home() {
    this.cursor = 0;
  }

  end() {
    this.cursor = this.parts.length;
  }

  killBefore() {
    this.parts.splice(0, this.cursor);
    this.cursor = 0;
  }

  killAfter() {
    this.parts.splice(this.cursor);
  }

  killWord() {
    let start = this.cursor;
    while (start > 0 && this.parts[start - 1] === ' ') {
      --start;
    }
    while (start > 0 && this.parts[start - 1] !== ' ') {
      --start;
    }
    this.parts.splice(start, this.cursor - start);
    this.cursor = start;
  }

  // Takes the line as typed (Enter) and remembers it.
  take() {
    const text = this.text;
    if (text.trim() !== '' && this.typed.at(-1) !== text) {
      this.typed.push(text);
      this.typed.splice(0, Math.max(0, this.typed.length - HISTORY_SIZE));
    }
    this.recall = null;
    this.set('');
    return text;
  }

  // Up and Down walk through the lines typed before.
  previous() {
    if (this.typed.length === 0) {
      return;
    }
    this.recall = this.recall === null ? this.typed.length - 1 : Math.max(0, this.recall - 1);
    this.set(this.typed[this.recall]);
  }

  next() {
    if (this.recall === null) {
      return;
    }
    this.recall += 1;
    if (this.recall >= this.typed.length) {
      this.recall = null;
      this.set('');
    } else {
      this.set(this.typed[this.recall]);
    }
  }

  // The part of the line that fits in `columns` with the cursor in view,
  // and the cursor's column in it.
  view(columns) {
    let start = 0;
    const before = () => width(this.parts.slice(start, this.cursor).join(''));
    while (start < this.cursor && before() > columns - 1) {
      ++start;
    }
    let shown = '';
    let used = 0;
    for (let index = start; index < this.parts.length; ++index) {
      const size = width(this.parts[index]);
      if (used + size > columns) {
        break;
      }
      shown += this.parts[index];
      used += size;
    }
    return { shown, column: before() };
  }
}

module.exports = { InputLine };
