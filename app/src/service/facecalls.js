'use strict';
// What a face attached to the service may ask of its core: a typed line for
// the face's own open chat, and the calls behind a page's buttons. The
// commands that only a face shows (help, the lists, the history, /chat,
// /quit) stay with the face.

const path = require('node:path');
const { COMMANDS, parseLine } = require('../core/commands.js');
const { faceEntry, faceOffer, faceShare } = require('./views.js');

const FACE_ONLY = new Set(['help', 'peers', 'history', 'transfers', 'quit', 'chat']);

// Runs work as if chat (when given) were the open conversation and paths were
// typed in cwd (the face's folder, when it said).
function asTheFace(core, { chat, cwd } = {}, work) {
  const saved = { current: core.current, cwd: core.cwd };
  if (chat !== undefined) {
    core.current = typeof chat === 'string' ? chat : null;
  }
  if (typeof cwd === 'string' && path.isAbsolute(cwd)) {
    core.cwd = () => cwd;
  }
  try {
    return work();
  } finally {
    Object.assign(core, saved);
  }
}

// Runs line for the face; answers { ok, error, keepInput }.
function faceExecute(core, line, face) {
  return asTheFace(core, face, () => execute(core, line));
}

function execute(core, line) {
  const parsed = parseLine(line);
  try {
    if (parsed.kind === 'error') {
      throw new Error(parsed.message);
    }
    if (parsed.kind === 'text') {
      core.sendText(parsed.text);
    } else if (parsed.kind === 'command') {
      if (FACE_ONLY.has(parsed.name)) {
        throw new Error(`/${parsed.name} is shown by the face that typed it`);
      }
      COMMANDS[parsed.name].run({ core, face: null }, parsed.arg);
    }
    return { ok: true };
  } catch (error) {
    return { ok: false, error: error?.message ?? String(error), keepInput: Boolean(error?.keepInput) };
  }
}

function linkKind(kind) {
  return kind === 'inbox' ? 'inbox' : 'share';
}

// What a page may ask of a link: the paths are absolute (the face resolved what was typed).
function linkOptions(options) {
  const given = options && typeof options === 'object' ? options : {};
  const paths = Array.isArray(given.paths) ? given.paths.map(String) : [];
  if (paths.some((file) => !path.isAbsolute(file))) {
    throw new Error('the paths of a link must be absolute');
  }
  return {
    paths, once: given.once === true, pin: given.pin === true,
    ...(Number.isSafeInteger(given.maxSize) && given.maxSize > 0 ? { maxSize: given.maxSize } : {}),
  };
}

const CALLS = {
  sendText: (core, [text, ip]) => core.sendText(String(text), String(ip)),
  sendFiles: (core, [line, ip]) => core.sendFiles(String(line), String(ip)),
  retry: (core, [ip]) => core.retry(String(ip)),
  rename: (core, [name]) => core.rename(String(name)),
  setOnline: (core, [online]) => core.setOnline(online === true),
  addPeer: (core, [ip]) => core.addPeer(String(ip)),
  discover: (core) => core.discover(),
  verify: (core, [line]) => core.verify(String(line)),
  forgetKey: (core, [which]) => core.forgetKey(String(which)),
  markShown: (core, [ip, guids]) => core.markShown(String(ip), Array.isArray(guids) ? guids.map(String) : []),
  accept: (core, [id]) => core.transfers.accept(Number(id)),
  decline: (core, [id]) => core.transfers.decline(Number(id)),
  cancel: (core, [id]) => core.transfers.cancel(Number(id)),
  resume: (core, [id]) => core.transfers.resume(Number(id)),
  offerFiles: (core, [ip, files]) => core.transfers.offerFiles(String(ip), files),
  startLink: (core, [kind, options]) => core.shares.start(linkKind(kind), linkOptions(options)).then((share) => share && faceShare(share)),
  stopLink: (core, [kind]) => core.shares.stop(linkKind(kind)),
};

// Answers what the call made (an entry or an offer as a face's record), or
// null; a promise of it for a call that takes a while (a link opening).
function faceCall(core, method, args, face) {
  if (!Object.hasOwn(CALLS, method)) {
    throw new Error(`'${method}' is not something a face may call`);
  }
  const made = asTheFace(core, face, () => CALLS[method](core, Array.isArray(args) ? args : []));
  if (typeof made?.then === 'function') {
    return made;
  }
  if (made && typeof made === 'object' && Array.isArray(made.files)) {
    return { offer: faceOffer(core, made) };
  }
  if (made && typeof made === 'object' && typeof made.guid === 'string') {
    return { entry: faceEntry(made) };
  }
  return null;
}

module.exports = { faceExecute, faceCall };
