'use strict';
// Reads a storage database file the way the storage module writes it (a
// count, then key and value strings, every length a size prefix) to tell
// whether it is whole, and to recover what it can when it is not. The
// storage module itself loads leniently and rewrites the whole file at the
// next change, so a damaged file must be found out before that.

const utf8 = new TextDecoder('utf-8', { fatal: true });

// A size prefix: the top three bits of the first byte give its length in
// bytes (1 to 7), the remaining bits and bytes the value, big-endian.
function readSize(bytes, at) {
  if (at >= bytes.length) {
    return null;
  }
  const length = bytes[at] >> 5;
  if (length === 0) {
    return { value: 0, next: at + 1 };
  }
  if (at + length > bytes.length) {
    return null;
  }
  let value = bytes[at] & 0x1f;
  for (let index = 1; index < length; ++index) {
    value = value * 256 + bytes[at + index];
  }
  return { value, next: at + length };
}

function readString(bytes, at) {
  const size = readSize(bytes, at);
  if (!size || size.next + size.value > bytes.length) {
    return null;
  }
  const end = size.next + size.value;
  try {
    return { text: utf8.decode(bytes.subarray(size.next, end)), start: at, next: end };
  } catch {
    return null;
  }
}

// Answers the items when the bytes hold exactly what their count announces,
// else null.
function decodeWhole(bytes) {
  const count = readSize(bytes, 0);
  if (!count) {
    return bytes.length === 0 ? new Map() : null;
  }
  const items = new Map();
  let at = count.next;
  for (let index = 0; index < count.value; ++index) {
    const key = readString(bytes, at);
    const value = key && readString(bytes, key.next);
    if (!value) {
      return null;
    }
    items.set(key.text, value.text);
    at = value.next;
  }
  return at === bytes.length ? items : null;
}

// The next place at or after `from` where a string that isKey accepts is
// encoded.
function findKey(bytes, from, isKey) {
  for (let at = from; at < bytes.length; ++at) {
    const key = (bytes[at] >> 5) === 1 ? readString(bytes, at) : null;
    if (key && key.text.length > 0 && isKey(key.text)) {
      return key;
    }
  }
  return null;
}

// Reads pair after pair, whatever the count says. Where a pair does not
// read, or its value is not what isValid expects, reading goes on at the next
// place where a known key is encoded; the damaged value keeps the bytes up to
// there, for whoever can salvage part of it.
function recover(bytes, isKey, isValid) {
  const items = new Map();
  let key = findKey(bytes, 0, isKey);
  while (key) {
    const value = readString(bytes, key.next);
    if (value && isValid(key.text, value.text)) {
      items.set(key.text, value.text);
      key = findKey(bytes, value.next, isKey);
      continue;
    }
    const next = findKey(bytes, key.next + 1, isKey);
    const size = readSize(bytes, key.next);
    const start = size ? size.next : key.next;
    // A damaged length says nothing: the value ran up to the next key.
    const stop = Math.max(start, next ? next.start : bytes.length);
    items.set(key.text, Buffer.from(bytes.subarray(start, stop)).toString('utf8'));
    key = next;
  }
  return items;
}

module.exports = { decodeWhole, recover, readSize };
