'use strict';
// Headless Chromium for the browser tests: Debian's chromium, started inside
// a network namespace through ip and driven with puppeteer-core over its
// debugging pipe (no browser download).

const fs = require('node:fs');
const path = require('node:path');

const CHROMIUM = process.env.PARVEL_CHROMIUM || '/usr/bin/chromium';
const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip'].find((candidate) => fs.existsSync(candidate));

// Chromium and ip get no sanitizer runtime (the asan flavour preloads one into node).
const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

// Why the browser tests cannot run here; empty when they can.
function missingBrowser() {
  if (!fs.existsSync(CHROMIUM)) {
    return `no browser at ${CHROMIUM} (Debian's chromium)`;
  }
  try {
    require.resolve('puppeteer-core');
  } catch {
    return 'puppeteer-core is not installed (npm ci)';
  }
  return IP ? '' : 'ip is not installed';
}

async function startBrowser(namespace, folder) {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(folder, 'chromium-'));
  const browser = await puppeteer.launch({
    executablePath: IP,
    ignoreDefaultArgs: true,
    pipe: true,
    env: plainEnvironment,
    timeout: 60000,
    protocolTimeout: 60000,
    args: ['netns', 'exec', namespace, CHROMIUM, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
      `--user-data-dir=${profile}`, 'about:blank'],
  });
  const [page] = await browser.pages();
  await page.setViewport({ width: 1180, height: 700 });
  const seen = { dialogs: [], errors: [] };
  page.on('dialog', (dialog) => {
    seen.dialogs.push(dialog.message());
    dialog.dismiss().catch(() => {});
  });
  page.on('pageerror', (error) => seen.errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') {
      seen.errors.push(message.text());
    }
  });
  return { browser, page, seen };
}

module.exports = { missingBrowser, startBrowser, plainEnvironment, CHROMIUM, IP };
