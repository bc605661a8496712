'use strict';
// Text that came from another machine (names, texts, file names, error
// texts) is shown by every face only through visible(): nothing in it may act
// on the terminal or the page, or hide or reorder what is shown around it.
//
// - C0 controls and DEL get their Unicode "control picture" (ESC shows as ␛);
//   with `lines`, a line feed stays a line break (a text of several lines).
// - C1 controls, bidirectional embeddings, overrides, isolates and marks,
//   line and paragraph separators, and characters that show nothing at all
//   (zero-width space, word joiner, invisible operators, byte order mark,
//   soft hyphen, filler letters) are named: "<U+202E>". A file called
//   "invoice<U+202E>fdp.exe" then reads as what it is.
// - A zero-width joiner stays where it joins two pictographs (family and
//   profession emoji are made of them); anywhere else it is named too.

const CONTROL = /[\u0000-\u001f\u007f]/;
const NAMED = /[\u0080-\u009f\u00ad\u034f\u061c\u115f\u1160\u180e\u200b\u200e\u200f\u2028-\u202e\u2060-\u2064\u2066-\u206f\u3164\ufeff\uffa0\ufff9-\ufffb]/;
const STRAY_JOINER = /(?<!\p{Extended_Pictographic}\ufe0f?)\u200d|\u200d(?!\p{Extended_Pictographic})/u;
const UNSAFE = new RegExp(`${CONTROL.source}|${NAMED.source}|${STRAY_JOINER.source}`, 'gu');

function named(character) {
  return `<U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`;
}

function shown(character, lines) {
  const code = character.codePointAt(0);
  if (code === 0x0a && lines) {
    return character;
  }
  if (code < 0x20) {
    return String.fromCodePoint(0x2400 + code);
  }
  if (code === 0x7f) {
    return '\u2421';
  }
  return named(character);
}

function visible(value, { lines = false } = {}) {
  return String(value ?? '').replace(UNSAFE, (character) => shown(character, lines));
}

module.exports = { visible };
