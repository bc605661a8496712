'use strict';
// Who may talk to the web interface: only a page that the person opened
// from the address parvel printed. Every request carries the secret token
// (in the address the first time, then in a cookie that scripts cannot read
// and that no other site can make the browser send), names this server in
// its Host header (a page of another name that resolves to 127.0.0.1, DNS
// rebinding, is refused) and, when it says where it comes from, comes from
// this server's own pages.

const crypto = require('node:crypto');

const TOKEN_BYTES = 32;

function makeToken() {
  return crypto.randomBytes(TOKEN_BYTES).toString('hex');
}

// Cookies are not kept apart by port: each server names its own.
function cookieName(port) {
  return `parvel-${port}`;
}

function sessionCookie(port, token) {
  return `${cookieName(port)}=${token}; HttpOnly; SameSite=Strict; Path=/`;
}

function parseCookies(header) {
  const cookies = new Map();
  for (const part of String(header ?? '').split(';')) {
    const equals = part.indexOf('=');
    if (equals > 0) {
      cookies.set(part.slice(0, equals).trim(), part.slice(equals + 1).trim());
    }
  }
  return cookies;
}

function sameToken(given, token) {
  if (typeof given !== 'string' || given.length !== token.length) {
    return false;
  }
  return crypto.timingSafeEqual(Buffer.from(given), Buffer.from(token));
}

function hostsOf(port) {
  const hosts = [`127.0.0.1:${port}`, `localhost:${port}`];
  // A browser leaves the default port out.
  return Number(port) === 80 ? [...hosts, '127.0.0.1', 'localhost'] : hosts;
}

// Methods that change something must say where they come from.
const SAFE_METHODS = new Set(['GET', 'HEAD']);

// Answers { ok: true, fromUrl } (fromUrl: the token came in the address, so
// the answer should set the cookie), or { ok: false, status, reason }.
function checkRequest({ method, headers, url }, { port, token }) {
  const hosts = hostsOf(port);
  if (!hosts.includes(String(headers.host ?? '').toLowerCase())) {
    return { ok: false, status: 421, reason: 'this server answers only to 127.0.0.1 and localhost' };
  }
  const origin = headers.origin;
  if (origin !== undefined) {
    if (!hosts.some((host) => origin === `http://${host}`)) {
      return { ok: false, status: 403, reason: 'requests from other sites are refused' };
    }
  } else if (!SAFE_METHODS.has(method)) {
    return { ok: false, status: 403, reason: 'a request that changes something must name its origin' };
  }
  if (headers['sec-fetch-site'] === 'cross-site') {
    return { ok: false, status: 403, reason: 'requests from other sites are refused' };
  }
  const cookie = parseCookies(headers.cookie).get(cookieName(port));
  if (sameToken(cookie, token)) {
    return { ok: true, fromUrl: false };
  }
  const query = new URL(url, 'http://127.0.0.1').searchParams.get('token');
  if (SAFE_METHODS.has(method) && sameToken(query, token)) {
    return { ok: true, fromUrl: true };
  }
  return { ok: false, status: 403, reason: 'open the address that parvel printed (it carries the token)' };
}

// Our pages load scripts and styles from this server only; nothing inline.
const PAGE_POLICY = [
  "default-src 'none'", "script-src 'self'", "style-src 'self'", "img-src 'self' blob:", "connect-src 'self'",
  "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'",
].join('; ');

// A received file is shown, never run: no script, no plugin, its own origin.
const FILE_POLICY = "sandbox; default-src 'none'; img-src 'self'; style-src 'unsafe-inline'";

const COMMON_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'X-Frame-Options': 'DENY',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Cross-Origin-Opener-Policy': 'same-origin',
};

module.exports = {
  makeToken, cookieName, sessionCookie, parseCookies, sameToken, checkRequest, hostsOf, PAGE_POLICY, FILE_POLICY, COMMON_HEADERS,
};
