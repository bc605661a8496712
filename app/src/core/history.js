'use strict';
// Conversations and downloads kept across runs in one database of the
// storage module: "chat:<device>" holds a conversation as a JSON array of
// entries (a device is the fingerprint of its key, or the address of a peer
// that does not encrypt), "chats" the devices that have one, "peers" the peers in the
// order they were numbered, "downloads" the accepted
// downloads (so that one cut short can be resumed after a restart), "offers"
// this machine's open offers (so that they are served again after one).
//
// Everything is held in memory; changes are written together a short while
// after the first of them (the storage module rewrites its whole file at
// every change), and flush() writes what is pending at once.

const path = require('node:path');
const { advances } = require('./states.js');
const { decodeWhole, recover } = require('./database.js');

const DATABASE = 'history';
const ENTRY_LIMIT = 1000;
// Long texts count against a conversation's share of memory and disk too.
const TEXT_LIMIT = 4 * 1024 * 1024;
const FLUSH_DELAY_MS = 500;
// A write of everything (a folder of thousands of files being received is a
// long list, rewritten with the database) takes at most about a tenth of the
// time: the next waits that many times longer than the last took.
const FLUSH_SHARE = 10;
const ADDRESS = /^\d{1,3}(\.\d{1,3}){3}$/;
const KEY = /^(chat:(\d{1,3}(\.\d{1,3}){3}|[0-9a-f]{64})|chats|peers|downloads|offers|trusted)$/;

function isEntry(value) {
  return value !== null && typeof value === 'object' && typeof value.guid === 'string' &&
    (value.direction === 'in' || value.direction === 'out') && typeof value.text === 'string';
}

function parseList(text) {
  try {
    const parsed = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

// Where the JSON object that starts at `start` ends, or -1.
function objectEnd(text, start) {
  let depth = 0;
  let quoted = false;
  for (let at = start; at < text.length; ++at) {
    const character = text[at];
    if (quoted) {
      if (character === '\\') {
        ++at;
      } else if (character === '"') {
        quoted = false;
      }
    } else if (character === '"') {
      quoted = true;
    } else if (character === '{') {
      ++depth;
    } else if (character === '}' && --depth === 0) {
      return at + 1;
    }
  }
  return -1;
}

// The whole entries that a damaged conversation still holds.
function salvageEntries(text) {
  const entries = [];
  for (let at = text.indexOf('{"guid":'); at !== -1; at = text.indexOf('{"guid":', at + 1)) {
    const end = objectEnd(text, at);
    if (end === -1) {
      continue;
    }
    try {
      const entry = JSON.parse(text.slice(at, end));
      if (isEntry(entry)) {
        entries.push(entry);
        at = end - 1;
      }
    } catch {
      // Damaged: the next one may not be.
    }
  }
  return entries;
}

function stamp(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
}

// A list kept as given: the records, or a function that makes them.
function made(list) {
  return typeof list === 'function' ? list() : list;
}

class History {
  // storage: the storage module (createDatabase, removeDatabase, getItem,
  // setItem); fs: node:fs, for the database file itself.
  constructor({ storage, folder, fs, now = () => Date.now(), timers = globalThis, delayMs = FLUSH_DELAY_MS }) {
    this.storage = storage;
    this.timers = timers;
    this.delayMs = delayMs;
    this.now = now;
    this.lastFlushMs = 0;
    this.chats = new Map();
    this.dirty = new Set();
    this.timer = null;
    this.damage = null;
    const file = path.join(folder, DATABASE);
    const absent = !fs.existsSync(file);
    const items = absent ? null : this.inspect(fs, file, now);
    storage.createDatabase(folder, DATABASE);
    if (items || absent) {
      // Start over from what could be recovered (the copy is made), or from
      // nothing: registering a name again keeps the items it had when there
      // is no file to read.
      storage.removeDatabase(DATABASE);
      storage.createDatabase(folder, DATABASE);
    }
    const read = (key) => (items ? items.get(key) : storage.getItem(DATABASE, key)) ?? null;
    const listed = parseList(read('chats') ?? '[]') ?? [];
    const keys = items ? [...items.keys()].filter((key) => key.startsWith('chat:')).map((key) => key.slice(5)) : [];
    for (const ip of new Set([...listed.filter((ip) => typeof ip === 'string'), ...keys])) {
      const text = read(`chat:${ip}`);
      if (text === null) {
        continue;
      }
      const entries = (parseList(text) ?? salvageEntries(text)).filter(isEntry);
      this.chats.set(ip, this.index(entries));
    }
    this.savedDownloads = (parseList(read('downloads') ?? '[]') ?? []).filter((item) => item && typeof item === 'object');
    this.savedOffers = (parseList(read('offers') ?? '[]') ?? []).filter((item) => item && typeof item === 'object');
    this.savedPeers = (parseList(read('peers') ?? '[]') ?? []).filter((key) => typeof key === 'string');
    this.savedTrusted = (parseList(read('trusted') ?? '[]') ?? []).filter((item) => item && typeof item === 'object');
    if (items) {
      for (const ip of this.chats.keys()) {
        this.dirty.add(`chat:${ip}`);
      }
      this.dirty.add('chats');
      this.dirty.add('downloads');
      this.dirty.add('offers');
      this.dirty.add('peers');
      this.dirty.add('trusted');
      this.flush();
      this.damage.conversations = this.chats.size;
      this.damage.entries = [...this.chats.values()].reduce((sum, chat) => sum + chat.entries.length, 0);
    }
  }

  // Answers null when the file is whole (or absent), else keeps a copy of it
  // beside it and answers the items that could be recovered.
  inspect(fs, file, now) {
    const bytes = fs.readFileSync(file);
    const isValid = (key, value) => (key.startsWith('chat:') || ['chats', 'peers', 'downloads', 'offers'].includes(key)
      ? parseList(value) !== null : true);
    const whole = decodeWhole(bytes);
    if (whole && [...whole].every(([key, value]) => isValid(key, value))) {
      return null;
    }
    let copy = `${file}.damaged-${stamp(new Date(now()))}`;
    for (let index = 1; fs.existsSync(copy); ++index) {
      copy = `${file}.damaged-${stamp(new Date(now()))}-${index}`;
    }
    fs.copyFileSync(file, copy, fs.constants.COPYFILE_EXCL);
    this.damage = { copy, conversations: 0, entries: 0 };
    return recover(bytes, (key) => KEY.test(key), isValid);
  }

  index(entries) {
    const chat = { entries: [], byGuid: new Map(), characters: 0 };
    for (const entry of entries) {
      this.push(chat, entry);
    }
    return chat;
  }

  push(chat, entry) {
    chat.entries.push(entry);
    chat.byGuid.set(entry.guid, entry);
    chat.characters += entry.text.length;
    while (chat.entries.length > ENTRY_LIMIT || (chat.characters > TEXT_LIMIT && chat.entries.length > 1)) {
      const dropped = chat.entries.shift();
      chat.characters -= dropped.text.length;
      if (chat.byGuid.get(dropped.guid) === dropped) {
        chat.byGuid.delete(dropped.guid);
      }
    }
  }

  // Earlier versions kept conversations, the numbering of peers, downloads
  // and open offers by address. keyAt(address) answers the fingerprint known
  // there, or null: what was kept under such an address moves to its device;
  // two addresses of one device merge their conversations in time order,
  // each GUID once.
  migrate(keyAt) {
    const moves = new Map();
    const addresses = new Set([...this.chats.keys(), ...this.savedPeers,
      ...[...this.savedDownloads, ...this.savedOffers].map((item) => item.ip)]);
    for (const address of addresses) {
      const key = typeof address === 'string' && ADDRESS.test(address) ? keyAt(address) : null;
      if (key && key !== address) {
        moves.set(address, key);
      }
    }
    if (moves.size === 0) {
      return;
    }
    const to = (key) => moves.get(key) ?? key;
    for (const [address, key] of moves) {
      const moved = this.chats.get(address);
      if (!moved) {
        continue;
      }
      const merged = [...(this.chats.get(key)?.entries ?? []), ...moved.entries].sort((one, other) =>
        (Number(one.timestamp) || 0) - (Number(other.timestamp) || 0));
      const seen = new Set();
      this.chats.set(key, this.index(merged.filter((entry) => !seen.has(entry.guid) && seen.add(entry.guid))));
      this.chats.delete(address);
      this.storage.removeItem(DATABASE, `chat:${address}`);
      this.dirty.delete(`chat:${address}`);
      this.touch(`chat:${key}`);
    }
    this.touch('chats');
    this.savePeers([...new Set(this.savedPeers.map(to))]);
    this.saveDownloads(this.savedDownloads.map((item) => (moves.has(item.ip) ? { ...item, ip: to(item.ip) } : item)));
    this.saveOffers(this.savedOffers.map((item) => (moves.has(item.ip) ? { ...item, ip: to(item.ip) } : item)));
    this.flush();
  }

  // The entries of one conversation, oldest first (do not change them here:
  // use the methods below, which also get them written).
  conversation(ip) {
    return this.chats.get(ip)?.entries ?? [];
  }

  conversations() {
    return [...this.chats.keys()];
  }

  find(ip, guid) {
    return this.chats.get(ip)?.byGuid.get(guid) ?? null;
  }

  // entry: { guid, direction: 'in'|'out', kind, text, timestamp, name, status }
  append(ip, entry) {
    let chat = this.chats.get(ip);
    if (!chat) {
      chat = this.index([]);
      this.chats.set(ip, chat);
      this.touch('chats');
    }
    this.push(chat, entry);
    this.touch(`chat:${ip}`);
    return entry;
  }

  // Answers the updated entry when the status moved it forward, else null.
  setStatus(ip, guid, status) {
    const entry = this.find(ip, guid);
    if (!entry || !advances(entry.status, status)) {
      return null;
    }
    entry.status = status;
    this.touch(`chat:${ip}`);
    return entry;
  }

  // Writes the fields of an entry of this conversation that were changed.
  update(ip, entry, fields) {
    Object.assign(entry, fields);
    this.touch(`chat:${ip}`);
    return entry;
  }

  // Names an entry of this conversation by another GUID.
  rekey(ip, entry, guid) {
    const chat = this.chats.get(ip);
    if (chat.byGuid.get(entry.guid) === entry) {
      chat.byGuid.delete(entry.guid);
    }
    entry.guid = guid;
    chat.byGuid.set(guid, entry);
    this.touch(`chat:${ip}`);
    return entry;
  }

  remove(ip, guid) {
    const chat = this.chats.get(ip);
    const entry = chat?.byGuid.get(guid);
    if (!entry) {
      return;
    }
    chat.entries.splice(chat.entries.indexOf(entry), 1);
    chat.byGuid.delete(guid);
    chat.characters -= entry.text.length;
    this.touch(`chat:${ip}`);
  }

  downloads() {
    return this.savedDownloads;
  }

  // list: the records, or a function that makes them. A function is called
  // only when the records are read or written, so that a folder of thousands
  // of files, whose state changes with every file, is not listed again for
  // each change but once per write.
  saveDownloads(list) {
    this.downloadsMade = list;
    this.touch('downloads');
  }

  get savedDownloads() {
    return (this.downloadsMade = made(this.downloadsMade));
  }

  set savedDownloads(list) {
    this.downloadsMade = list;
  }

  offers() {
    return this.savedOffers;
  }

  get savedOffers() {
    return (this.offersMade = made(this.offersMade));
  }

  set savedOffers(list) {
    this.offersMade = list;
  }

  peers() {
    return this.savedPeers;
  }

  savePeers(keys) {
    this.savedPeers = [...keys];
    this.touch('peers');
  }

  // The trusted devices: { key, limit } each.
  trusted() {
    return this.savedTrusted;
  }

  saveTrusted(list) {
    this.savedTrusted = list;
    this.touch('trusted');
  }

  // list: as for saveDownloads.
  saveOffers(list) {
    this.offersMade = list;
    this.touch('offers');
  }

  touch(key) {
    this.dirty.add(key);
    if (!this.timer) {
      this.timer = this.timers.setTimeout(() => this.flush(), Math.max(this.delayMs, FLUSH_SHARE * this.lastFlushMs));
    }
  }

  // Writes every pending change now.
  flush() {
    if (this.timer) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    }
    const keys = [...this.dirty];
    this.dirty.clear();
    const started = this.now();
    for (const key of keys) {
      let value;
      if (key === 'chats') {
        value = this.conversations();
      } else if (key === 'downloads') {
        value = this.savedDownloads;
      } else if (key === 'offers') {
        value = this.savedOffers;
      } else if (key === 'peers') {
        value = this.savedPeers;
      } else if (key === 'trusted') {
        value = this.savedTrusted;
      } else {
        value = this.conversation(key.slice(5));
      }
      this.storage.setItem(DATABASE, key, JSON.stringify(value));
    }
    this.lastFlushMs = Math.max(0, this.now() - started);
  }
}

module.exports = { History, DATABASE, salvageEntries, ENTRY_LIMIT };
