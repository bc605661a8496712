'use strict';
// The paths typed after /send-file: several, separated by spaces; quotes or
// a backslash keep a space (or a quote, or a wildcard) as it is; "~" is home;
// unquoted *, ? and [...] are wildcards; a folder stands for every regular
// file below it (symbolic links are not followed).

const path = require('node:path');

const MAX_FILES = 10000;

// Splits a typed line into words: [{ text, wild }] where `wild` tells that
// the word has an unquoted wildcard. Answers { error } for an open quote.
function splitWords(line) {
  const words = [];
  let word = null;
  let quote = null;
  const add = (character, wild = false) => {
    word ??= { text: '', pattern: '', wild: false };
    word.text += character;
    word.pattern += wild ? character : character.replace(/[\\*?[\]]/g, '\\$&');
    word.wild ||= wild;
  };
  for (let at = 0; at < line.length; ++at) {
    const character = line[at];
    if (quote) {
      if (character === quote) {
        quote = null;
      } else if (character === '\\' && quote === '"' && ['"', '\\'].includes(line[at + 1])) {
        add(line[++at]);
      } else {
        add(character);
      }
    } else if (character === '"' || character === "'") {
      quote = character;
      word ??= { text: '', pattern: '', wild: false };
    } else if (character === '\\' && at + 1 < line.length) {
      add(line[++at]);
    } else if (/\s/.test(character)) {
      if (word) {
        words.push(word);
      }
      word = null;
    } else {
      add(character, '*?['.includes(character));
    }
  }
  if (quote) {
    return { error: `a ${quote === '"' ? 'double' : 'single'} quote is not closed` };
  }
  if (word) {
    words.push(word);
  }
  return { words };
}

function expandHome(text, home) {
  return text === '~' || text.startsWith('~/') ? home + text.slice(1) : text;
}

// A wildcard pattern of one path component as a regular expression; `pattern`
// has the literal characters escaped with a backslash.
function componentRegExp(pattern) {
  let source = '';
  for (let at = 0; at < pattern.length; ++at) {
    const character = pattern[at];
    if (character === '\\') {
      source += pattern[++at].replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
    } else if (character === '*') {
      source += '[^/]*';
    } else if (character === '?') {
      source += '[^/]';
    } else if (character === '[') {
      const end = pattern.indexOf(']', at + 2);
      if (end === -1) {
        source += '\\[';
      } else {
        const inside = pattern.slice(at + 1, end).replace(/^!/, '^').replace(/\\/g, '\\\\');
        source += `[${inside}]`;
        at = end;
      }
    } else {
      source += character.replace(/[.*+^${}()|\\/]/g, '\\$&');
    }
  }
  return new RegExp(`^${source}$`);
}

// The paths that a wildcard word names, sorted; hidden names only when the
// pattern itself starts with a dot.
function glob(word, fs, home, cwd) {
  const pattern = expandHome(word.pattern, home);
  const absolute = pattern.startsWith('/');
  let found = [absolute ? '/' : cwd];
  for (const part of pattern.split('/').filter((piece) => piece !== '')) {
    const next = [];
    if (!/(^|[^\\])[*?[]/.test(part)) {
      const literal = part.replace(/\\(.)/g, '$1');
      for (const base of found) {
        const candidate = path.join(base, literal);
        if (fs.existsSync(candidate)) {
          next.push(candidate);
        }
      }
    } else {
      const matcher = componentRegExp(part);
      for (const base of found) {
        let names = [];
        try {
          names = fs.readdirSync(base);
        } catch {
          continue;
        }
        for (const name of names.sort()) {
          if (matcher.test(name) && (part.startsWith('.') || !name.startsWith('.'))) {
            next.push(path.join(base, name));
          }
        }
      }
    }
    found = next;
  }
  return found.map((match) => path.resolve(cwd, match));
}

// Every regular file below a folder, with its path relative to the folder's
// parent (so that it starts with the folder's name).
function walkFolder(folder, fs, files, limit) {
  const pending = [folder];
  while (pending.length > 0) {
    const current = pending.shift();
    const entries = fs.readdirSync(current, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1));
    for (const entry of entries) {
      const full = path.join(current, entry.name);
      if (entry.isDirectory()) {
        pending.push(full);
      } else if (entry.isFile()) {
        if (files.length >= limit) {
          throw new Error(`more than ${limit} files: send fewer at once`);
        }
        files.push({ path: full, base: path.dirname(folder), relative: path.relative(path.dirname(folder), full) });
      }
    }
  }
}

// The absolute paths a typed line names (wildcards expanded): { paths } or
// { error }.
function typedPaths(line, { fs, home, cwd = process.cwd() }) {
  // A path with spaces that exists as typed is taken whole, as it always was.
  const whole = path.resolve(cwd, expandHome(line.trim(), home));
  const split = fs.existsSync(whole) && /\s/.test(line.trim()) ? { words: [{ text: line.trim(), wild: false }] } : splitWords(line);
  if (split.error) {
    return split;
  }
  if (split.words.length === 0) {
    return { error: 'usage: /send-file PATH...' };
  }
  const named = [];
  for (const word of split.words) {
    if (word.wild) {
      const matches = glob(word, fs, home, cwd);
      if (matches.length === 0) {
        return { error: `no file matches '${word.text}'` };
      }
      named.push(...matches);
    } else {
      named.push(path.resolve(cwd, expandHome(word.text, home)));
    }
  }
  return { paths: named, words: split.words };
}

// Answers { files: [{ path, base, relative }], folders: [names] } or
// { error }. `relative` is what the receiver should recreate: the file's
// name, or its path from the folder it was sent with (folder name first).
function resolveSendPaths(line, { fs, home, cwd = process.cwd(), limit = MAX_FILES }) {
  const typed = typedPaths(line, { fs, home, cwd });
  if (typed.error) {
    return typed;
  }
  const named = typed.paths;
  const split = { words: typed.words };
  const files = [];
  const folders = [];
  for (const file of named) {
    let stat;
    try {
      stat = fs.statSync(file);
    } catch (error) {
      return { error: `cannot read '${file}': ${error.code === 'ENOENT' ? 'no such file' : error.message}` };
    }
    if (stat.isDirectory()) {
      folders.push(path.basename(file));
      try {
        walkFolder(file, fs, files, limit);
      } catch (error) {
        return { error: `cannot read '${file}': ${error.message}` };
      }
    } else if (stat.isFile()) {
      if (files.length >= limit) {
        return { error: `more than ${limit} files: send fewer at once` };
      }
      files.push({ path: file, base: path.dirname(file), relative: path.basename(file) });
    } else {
      return { error: `'${file}' is not a regular file` };
    }
  }
  if (files.length === 0) {
    return { error: `no regular file in ${split.words.map((word) => `'${word.text}'`).join(', ')}` };
  }
  return { files, folders };
}

module.exports = { splitWords, glob, typedPaths, resolveSendPaths, expandHome, componentRegExp };
