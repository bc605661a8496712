'use strict';
// Conversations and downloads kept across runs in one database of the
// storage module: "chat:<ip>" holds a conversation as a JSON array, and
// "downloads" the accepted downloads (so that one cut short can be resumed
// after a restart). `storage` is anything with getItem/setItem.

const DATABASE = 'history';
const LIMIT = 1000;

// Delivery states only move forward; FAILED may end any of them but READ.
const ORDER = { SENDING: 1, SENT: 2, DELIVERED: 3, READ: 4 };

function advances(from, to) {
  if (to === 'FAILED') {
    return from !== 'READ';
  }
  if (!(to in ORDER)) {
    return false;
  }
  return !(from in ORDER) || ORDER[to] > ORDER[from];
}

class HistoryStore {
  constructor(storage, folder) {
    this.storage = storage;
    storage.createDatabase(folder, DATABASE);
  }

  readJson(key, fallback) {
    const value = this.storage.getItem(DATABASE, key);
    if (value === null || value === undefined) {
      return fallback;
    }
    try {
      const parsed = JSON.parse(value);
      return Array.isArray(parsed) ? parsed : fallback;
    } catch {
      return fallback;
    }
  }

  conversation(ip) {
    return this.readJson(`chat:${ip}`, []);
  }

  conversations() {
    return this.readJson('chats', []);
  }

  save(ip, entries) {
    this.storage.setItem(DATABASE, `chat:${ip}`, JSON.stringify(entries.slice(-LIMIT)));
    const known = this.conversations();
    if (!known.includes(ip)) {
      known.push(ip);
      this.storage.setItem(DATABASE, 'chats', JSON.stringify(known));
    }
  }

  // entry: { guid, direction: 'in'|'out', text, timestamp, name, status }
  append(ip, entry) {
    const entries = this.conversation(ip);
    entries.push(entry);
    this.save(ip, entries);
    return entry;
  }

  // Answers the updated entry when the status moved it forward, else null.
  setStatus(ip, guid, status) {
    const entries = this.conversation(ip);
    const entry = entries.find((candidate) => candidate.guid === guid);
    if (!entry || !advances(entry.status, status)) {
      return null;
    }
    entry.status = status;
    this.save(ip, entries);
    return entry;
  }

  downloads() {
    return this.readJson('downloads', []);
  }

  saveDownloads(list) {
    this.storage.setItem(DATABASE, 'downloads', JSON.stringify(list));
  }
}

module.exports = { HistoryStore, advances, DATABASE };
