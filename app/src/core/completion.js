'use strict';
// Tab completion of a typed line: command names, paths after /send-file
// (the last word of several), peers after /chat. Answers [candidates, typed]
// as readline's completer does: each candidate replaces `typed`, the end of
// the line.

const path = require('node:path');
const { COMMANDS } = require('./commands.js');

const PATH_COMMAND = /^(\/(?:send-file|file|send)\s+)(.*)$/s;

function quoteForLine(text) {
  return text.replace(/([\s"'\\*?[\]])/g, '\\$1');
}

// `escaped`: the word is read with backslashes keeping the next character,
// and the candidates are written that way too.
function completePath(typedWord, { fs, home, cwd }, escaped) {
  const typed = escaped ? typedWord.replace(/\\(.)/g, '$1') : typedWord;
  const write = escaped ? quoteForLine : (text) => text;
  const expanded = typed === '~' || typed.startsWith('~/') ? home + typed.slice(1) : typed;
  const folder = expanded.endsWith('/') ? expanded : path.dirname(expanded);
  const start = expanded.endsWith('/') ? '' : path.basename(expanded);
  const shownFolder = typed.endsWith('/') ? typed : typed.slice(0, typed.length - start.length);
  let names = [];
  try {
    names = fs.readdirSync(path.resolve(cwd, folder || '.'), { withFileTypes: true });
  } catch {
    return [];
  }
  return names.filter((entry) => entry.name.startsWith(start) && (start.startsWith('.') || !entry.name.startsWith('.')))
    .map((entry) => write(shownFolder + entry.name) + (entry.isDirectory() ? '/' : ''))
    .sort();
}

// Where the last word starts: after the last blank that no backslash keeps.
function lastWordStart(text) {
  let start = 0;
  for (let at = 0; at < text.length; ++at) {
    if (text[at] === '\\') {
      ++at;
    } else if (/\s/.test(text[at])) {
      start = at + 1;
    }
  }
  return start;
}

function complete(line, { peers, fs, home, cwd = process.cwd() }) {
  const fileCommand = PATH_COMMAND.exec(line);
  if (fileCommand) {
    // A path with spaces typed as it is still completes, as it always did;
    // else the word being typed is the last one.
    const whole = /\s/.test(fileCommand[2]) ? completePath(fileCommand[2], { fs, home, cwd }, false) : [];
    if (whole.length > 0) {
      return [whole, fileCommand[2]];
    }
    const typed = fileCommand[2].slice(lastWordStart(fileCommand[2]));
    if (/^["']/.test(typed)) {
      return [[], typed];
    }
    return [completePath(typed, { fs, home, cwd }, true), typed];
  }
  const chat = /^\/chat\s+(.*)$/s.exec(line);
  if (chat) {
    const typed = chat[1];
    const lower = typed.toLowerCase();
    const hits = peers.all().filter((peer) => peer.name.toLowerCase().startsWith(lower)).map((peer) => peer.name);
    return [[...new Set(hits)], typed];
  }
  if (/^\/\S*$/.test(line)) {
    const hits = Object.keys(COMMANDS).map((name) => `/${name}`).filter((name) => name.startsWith(line));
    return [hits.map((hit) => (COMMANDS[hit.slice(1)].args === 'none' ? hit : `${hit} `)), line];
  }
  return [[], line];
}

module.exports = { complete };
