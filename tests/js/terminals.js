'use strict';
// Terminals for the application tests: a tmux server of the test's own, the
// launcher started in a pane inside a network namespace, keys typed in and
// the screen read back, every wait bounded.
//
//   const terminals = createTerminals(`parvel-app-${process.pid}`);
//   terminals.open(session, namespace, args, { columns, rows, env })   // args: the launcher's
//   terminals.type(session, text) / keys(session, ...names) / screen(session)
//   await terminals.waitFor(session, /pattern/) / await terminals.exitOf(session)
//   terminals.close()

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { addonFile, launcher } = require('./support.js');

function tmuxMissing() {
  try {
    execFileSync('tmux', ['-V'], { stdio: 'ignore' });
    return '';
  } catch {
    return 'tmux is not installed';
  }
}

function quote(value) {
  return `'${String(value).replaceAll("'", "'\\''")}'`;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// tmux and ip run without the sanitizer runtime that the asan flavour
// preloads into node; only the application's node gets it back.
const { LD_PRELOAD: preload, ...plainEnvironment } = process.env;
const forApplication = Object.entries({ PARVEL_ADDON: addonFile, LD_PRELOAD: preload })
  .filter(([, value]) => value).map(([name, value]) => `${name}=${quote(value)}`).join(' ');

function createTerminals(socket) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-terminals-'));
  const statusFile = (session) => path.join(folder, `${session}.status`);

  function tmux(...args) {
    return execFileSync('tmux', ['-L', socket, ...args], { env: plainEnvironment, stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 })
      .toString();
  }

  // With `history`, the lines that scrolled off the top as well.
  function screen(session, { history = true } = {}) {
    return tmux('capture-pane', '-p', '-J', ...(history ? ['-S', '-'] : []), '-t', session);
  }

  return {
    tmux,
    screen,

    // The shell outlives a Ctrl-C typed to the program and records how it ended.
    // env: more variables for the program (its runtime folder, say).
    open(session, namespace, args, { columns = 200, rows = 60, env = {} } = {}) {
      const script = path.join(folder, `${session}.sh`);
      const more = Object.entries(env).map(([name, value]) => ` ${name}=${quote(value)}`).join('');
      fs.writeFileSync(script, [
        'trap : INT\n',
        `ip netns exec ${namespace} env ${forApplication}${more}`,
        ` ${quote(process.execPath)} ${quote(launcher)} ${args.map(quote).join(' ')}\n`,
        `echo $? > ${quote(statusFile(session))}\n`,
      ].join(''));
      tmux('new-session', '-d', '-s', session, '-x', String(columns), '-y', String(rows), `sh ${quote(script)}`);
      tmux('set-option', '-t', session, 'remain-on-exit', 'on');
    },

    type(session, text) {
      tmux('send-keys', '-t', session, '-l', text);
      tmux('send-keys', '-t', session, 'Enter');
    },

    keys(session, ...names) {
      tmux('send-keys', '-t', session, ...names);
    },

    // Polls the screen until it matches, for at most timeoutMs.
    async waitFor(session, pattern, { timeoutMs = 30000, history = true, pollMs = 100 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const shown = screen(session, { history });
        if (pattern.test(shown)) {
          return shown;
        }
        if (Date.now() > deadline) {
          const others = tmux('list-sessions', '-F', '#{session_name}').split('\n').filter((name) => name && name !== session);
          const rest = others.map((name) => `--- screen of ${name}:\n${screen(name).trimEnd()}`).join('\n');
          throw new Error(`screen of ${session} never showed ${pattern}:\n${shown.trimEnd()}\n${rest}`);
        }
        await sleep(pollMs);
      }
    },

    // Answers the program's exit code (128 + the signal's number when a
    // signal ended it), which the pane's shell writes down. The shell reaps
    // the program itself: tmux has been seen to leave an ended pane's process
    // unreaped now and then, so its own record of the exit cannot be relied on.
    async exitOf(session, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        let written = '';
        try {
          written = fs.readFileSync(statusFile(session), 'utf8');
        } catch {
          // Not yet.
        }
        if (written.endsWith('\n')) {
          return Number(written.trim());
        }
        if (Date.now() > deadline) {
          throw new Error(`${session} did not end:\n${screen(session)}`);
        }
        await sleep(100);
      }
    },

    close() {
      try {
        tmux('kill-server');
      } catch {
        // No server left.
      }
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

module.exports = { createTerminals, tmuxMissing, quote, sleep };
