'use strict';
// Text measured and cut the way a terminal shows it: by grapheme (what a
// person sees as one character: an emoji with its modifiers, a letter with
// its accents), each one or two columns wide. Nothing is ever cut inside a
// grapheme.

const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// East Asian wide and fullwidth ranges (the blocks terminals draw two
// columns wide).
const WIDE = [
  [0x1100, 0x115f], [0x231a, 0x231b], [0x2329, 0x232a], [0x23e9, 0x23ec], [0x23f0, 0x23f0], [0x23f3, 0x23f3],
  [0x25fd, 0x25fe], [0x2614, 0x2615], [0x2648, 0x2653], [0x267f, 0x267f], [0x2693, 0x2693], [0x26a1, 0x26a1],
  [0x26aa, 0x26ab], [0x26bd, 0x26be], [0x26c4, 0x26c5], [0x26ce, 0x26ce], [0x26d4, 0x26d4], [0x26ea, 0x26ea],
  [0x26f2, 0x26f3], [0x26f5, 0x26f5], [0x26fa, 0x26fa], [0x26fd, 0x26fd], [0x2705, 0x2705], [0x270a, 0x270b],
  [0x2728, 0x2728], [0x274c, 0x274c], [0x274e, 0x274e], [0x2753, 0x2755], [0x2757, 0x2757], [0x2795, 0x2797],
  [0x27b0, 0x27b0], [0x27bf, 0x27bf], [0x2b1b, 0x2b1c], [0x2b50, 0x2b50], [0x2b55, 0x2b55],
  [0x2e80, 0x303e], [0x3041, 0x33ff], [0x3400, 0x4dbf], [0x4e00, 0x9fff], [0xa000, 0xa4cf], [0xa960, 0xa97f],
  [0xac00, 0xd7a3], [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6],
  [0x16fe0, 0x16fe4], [0x17000, 0x18cff], [0x1b000, 0x1b2ff], [0x1f004, 0x1f004], [0x1f0cf, 0x1f0cf],
  [0x1f18e, 0x1f18e], [0x1f191, 0x1f19a], [0x1f200, 0x1f251], [0x1f300, 0x1f64f], [0x1f680, 0x1f6ff],
  [0x1f7e0, 0x1f7eb], [0x1f90c, 0x1f9ff], [0x1fa70, 0x1faff], [0x20000, 0x3fffd],
];

function isWide(code) {
  let low = 0;
  let high = WIDE.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (code < WIDE[middle][0]) {
      high = middle - 1;
    } else if (code > WIDE[middle][1]) {
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

const ZERO_WIDTH = /^[\u200b-\u200d\u2060\ufeff\p{Mn}\p{Me}]+$/u;

// Columns taken by one grapheme.
function graphemeWidth(grapheme) {
  const code = grapheme.codePointAt(0);
  if (code < 0x20 || (code >= 0x7f && code < 0xa0) || ZERO_WIDTH.test(grapheme)) {
    return 0;
  }
  // An emoji sequence, or a symbol asked to show as an emoji.
  if (grapheme.includes('\ufe0f') || grapheme.includes('\u200d') || /^\p{Regional_Indicator}{2}$/u.test(grapheme)) {
    return 2;
  }
  return isWide(code) ? 2 : 1;
}

// Printable ASCII: one column and one grapheme per character (most text
// is, and segmenting it is the renderer's largest cost).
const ASCII = /^[\x20-\x7e]*$/;

function graphemes(text) {
  if (ASCII.test(text)) {
    return text.split('');
  }
  return Array.from(segmenter.segment(text), (part) => part.segment);
}

function width(text) {
  if (ASCII.test(text)) {
    return text.length;
  }
  let columns = 0;
  for (const { segment } of segmenter.segment(text)) {
    columns += graphemeWidth(segment);
  }
  return columns;
}

// The start of text that fits in `columns`; with `ellipsis`, a cut text ends
// with "…" (inside the columns).
function cut(text, columns, { ellipsis = false } = {}) {
  if (columns <= 0) {
    return '';
  }
  if (ASCII.test(text)) {
    if (text.length <= columns) {
      return text;
    }
    return ellipsis ? `${text.slice(0, columns - 1)}…` : text.slice(0, columns);
  }
  let used = 0;
  let result = '';
  const parts = graphemes(text);
  for (let index = 0; index < parts.length; ++index) {
    const part = parts[index];
    const next = graphemeWidth(part);
    if (used + next > columns) {
      if (!ellipsis) {
        return result;
      }
      // Make room for the ellipsis.
      const kept = graphemes(result);
      while (kept.length > 0 && used + 1 > columns) {
        used -= graphemeWidth(kept.pop());
      }
      return `${kept.join('')}…`;
    }
    used += next;
    result += part;
  }
  return result;
}

// Pads (or cuts) text to exactly `columns`.
function fit(text, columns, options) {
  const shown = cut(text, columns, options);
  return shown + ' '.repeat(Math.max(0, columns - width(shown)));
}

// Lines of at most `columns`: broken at spaces where it can, inside long
// words where it must, never inside a grapheme. Continuation lines start
// with `indent` (a number of spaces).
function wrap(text, columns, indent = 0) {
  const lines = [];
  let line = '';
  let used = 0;
  let lastSpace = -1;
  const limit = () => (lines.length === 0 ? columns : columns - indent);
  const push = (content) => {
    lines.push(lines.length === 0 ? content : ' '.repeat(indent) + content);
  };
  for (const part of graphemes(text)) {
    const size = graphemeWidth(part);
    if (part === ' ' && used + size > limit()) {
      // A space at the end of a full line is where it breaks.
      push(line);
      line = '';
      used = 0;
      lastSpace = -1;
      continue;
    }
    if (used + size > limit() && line !== '') {
      if (lastSpace > 0) {
        const head = line.slice(0, lastSpace);
        const tail = line.slice(lastSpace + 1);
        push(head);
        line = tail;
        used = width(tail);
      } else {
        push(line);
        line = '';
        used = 0;
      }
      lastSpace = -1;
    }
    if (part === ' ' && used > 0) {
      lastSpace = line.length;
    }
    line += part;
    used += size;
  }
  push(line);
  return lines;
}

module.exports = { graphemes, graphemeWidth, width, cut, fit, wrap };
