'use strict';
// What a face attached to the service may ask of its core: a typed line for
// the face's own open chat, and the calls behind a page's buttons. The
// commands that only a face shows (help, the lists, the history, /chat,
// /quit) stay with the face.

const { COMMANDS, parseLine } = require('../core/commands.js');
const { faceEntry, faceOffer } = require('./views.js');

const FACE_ONLY = new Set(['help', 'peers', 'history', 'transfers', 'quit', 'chat']);

// Runs line as if chat were the open conversation; answers { ok, error, keepInput }.
function faceExecute(core, line, chat) {
  const parsed = parseLine(line);
  const saved = core.current;
  core.current = typeof chat === 'string' ? chat : null;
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
  } finally {
    core.current = saved;
  }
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
};

// Answers what the call made (an entry or an offer as a face's record), or null.
function faceCall(core, method, args) {
  if (!Object.hasOwn(CALLS, method)) {
    throw new Error(`'${method}' is not something a face may call`);
  }
  const made = CALLS[method](core, Array.isArray(args) ? args : []);
  if (made && typeof made === 'object' && Array.isArray(made.files)) {
    return { offer: faceOffer(core, made) };
  }
  if (made && typeof made === 'object' && typeof made.guid === 'string') {
    return { entry: faceEntry(made) };
  }
  return null;
}

module.exports = { faceExecute, faceCall };
