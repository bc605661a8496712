'use strict';
// Text that came from the network (names, messages, file names) goes to the
// terminal only through sanitize(): every control character is replaced by a
// visible stand-in, so a peer cannot move the cursor, clear the screen, set
// the window title or reorder the line with bidirectional overrides.

// C0 controls and DEL get their Unicode "control picture" (ESC shows as ␛);
// C1 controls, bidi embeddings/overrides/isolates and the line and paragraph
// separators, which terminals may act on, become U+FFFD.
const UNSAFE = /[\u0000-\u001f\u007f\u0080-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\u2028\u2029\ufff9-\ufffb]/g;

function visible(character) {
  const code = character.codePointAt(0);
  if (code < 0x20) {
    return String.fromCodePoint(0x2400 + code);
  }
  if (code === 0x7f) {
    return '\u2421';
  }
  return '\ufffd';
}

function sanitize(value) {
  return String(value ?? '').replace(UNSAFE, visible);
}

module.exports = { sanitize };
