'use strict';
// Network namespaces for the JavaScript tests that run engines: each engine
// binds the fixed ports 32404-32406, so each runs in a namespace of its own.
//
//   const network = netns.create(2);   // throws if it cannot be built
//   network.names[i], network.addresses[i] ('10.232.0.<i + 1>'; none for one namespace)
//   network.spawn(i, [node arguments], options)  // like support.run, inside namespace i
//   network.start(i, [node arguments], { env, nofile })  // the same, the child at once
//   network.remove()                   // kills what runs inside, deletes everything
//   netns.launcherPid(name)            // the pid of the launcher's node process inside namespace name
//
// One namespace has only loopback up; two are joined by a veth pair with a
// private /24 and a default route, so that broadcasts leave by the veth.
// Names carry the pid; namespaces of test processes that died are removed by
// the next create().

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');

const PREFIX = 'parvel-js-';
const SUBNET = '10.232.0.';
const FOLDER = '/run/netns';
let sequence = 0;

// Without the sanitizer runtime that the asan flavour preloads into node: ip
// would report its own leaks and fail.
const { LD_PRELOAD: _preload, ...plainEnvironment } = process.env;

function ip(args) {
  return execFileSync('ip', args, { env: plainEnvironment, stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 })
    .toString();
}

function tryIp(args) {
  try {
    return ip(args);
  } catch {
    return null;
  }
}

let unavailable;
// Why namespaces cannot be made here; empty when they can.
function unavailableReason() {
  if (unavailable !== undefined) {
    return unavailable;
  }
  if (process.getuid() !== 0) {
    unavailable = 'network namespaces need root';
    return unavailable;
  }
  const probe = `${PREFIX}${process.pid}-probe`;
  try {
    ip(['netns', 'add', probe]);
    ip(['-n', probe, 'link', 'add', 'probe0', 'type', 'veth', 'peer', 'name', 'probe1']);
    unavailable = '';
  } catch (error) {
    unavailable = `cannot create network namespaces: ${error.message}`;
  }
  tryIp(['netns', 'delete', probe]);
  return unavailable;
}

function removeStale() {
  let names = [];
  try {
    names = fs.readdirSync(FOLDER);
  } catch {
    return;
  }
  for (const name of names) {
    const match = new RegExp(`^${PREFIX}(\\d+)-`).exec(name);
    if (!match || Number(match[1]) === process.pid) {
      continue;
    }
    try {
      process.kill(Number(match[1]), 0);
    } catch (error) {
      if (error.code === 'ESRCH') {
        killInside(name);
        tryIp(['netns', 'delete', name]);
      }
    }
  }
}

function killInside(name) {
  const pids = (tryIp(['netns', 'pids', name]) ?? '').split(/\s+/).filter(Boolean).map(Number);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Gone already.
    }
  }
}

function waitForCarrier(name, device) {
  const deadline = Date.now() + 10000;
  while (!ip(['-n', name, '-o', 'link', 'show', 'dev', device]).includes('LOWER_UP')) {
    if (Date.now() > deadline) {
      throw new Error(`${device} in ${name} did not come up`);
    }
    execFileSync('sleep', ['0.02']);
  }
}

function create(count) {
  removeStale();
  const prefix = `${PREFIX}${process.pid}-${sequence++}`;
  const names = [];
  const children = new Set();
  const network = {
    names,
    addresses: [],
    spawn(index, args, { env = {}, timeoutMs = 60000 } = {}) {
      return new Promise((resolve, reject) => {
        const child = spawn('ip', ['netns', 'exec', names[index], process.execPath, ...args], {
          env: { ...process.env, ...env },
          stdio: ['ignore', 'pipe', 'pipe'],
        });
        children.add(child);
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (chunk) => { stdout += chunk; });
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        const timer = setTimeout(() => {
          child.kill('SIGKILL');
          reject(new Error(`'${args.join(' ')}' in ${names[index]} did not end within ${timeoutMs} ms\n${stdout}\n${stderr}`));
        }, timeoutMs);
        child.on('error', (error) => {
          clearTimeout(timer);
          reject(error);
        });
        child.on('close', (code, signal) => {
          clearTimeout(timer);
          children.delete(child);
          resolve({ code, signal, stdout, stderr });
        });
      });
    },
    // Like spawn, but hands back the child at once as well; `nofile` caps the
    // process's descriptors (soft and hard, so that node cannot raise it).
    start(index, args, { env = {}, nofile = null } = {}) {
      const command = nofile ? ['prlimit', `--nofile=${nofile}:${nofile}`, '--', process.execPath] : [process.execPath];
      const child = spawn('ip', ['netns', 'exec', names[index], ...command, ...args], {
        env: { ...process.env, ...env },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      children.add(child);
      child.on('close', () => children.delete(child));
      return child;
    },
    remove() {
      for (const child of children) {
        child.kill('SIGKILL');
      }
      for (const name of names) {
        killInside(name);
      }
      for (const name of names) {
        tryIp(['netns', 'delete', name]);
      }
      names.length = 0;
    },
  };
  try {
    for (let index = 0; index < count; ++index) {
      const name = `${prefix}-${index}`;
      ip(['netns', 'add', name]);
      names.push(name);
      ip(['-n', name, 'link', 'set', 'lo', 'up']);
    }
    if (count === 2) {
      ip(['link', 'add', 'veth0', 'netns', names[0], 'type', 'veth', 'peer', 'name', 'veth0', 'netns', names[1]]);
      for (let index = 0; index < count; ++index) {
        const address = `${SUBNET}${index + 1}`;
        network.addresses.push(address);
        ip(['-n', names[index], 'addr', 'add', `${address}/24`, 'broadcast', '+', 'dev', 'veth0']);
        ip(['-n', names[index], 'link', 'set', 'veth0', 'up']);
        ip(['-n', names[index], 'route', 'add', 'default', 'dev', 'veth0']);
      }
      for (const name of names) {
        waitForCarrier(name, 'veth0');
      }
    } else if (count !== 1) {
      throw new Error('netns.create makes one or two namespaces');
    }
  } catch (error) {
    network.remove();
    throw error;
  }
  return network;
}

// The launcher's node process inside a namespace (bin/parvel), for a look at
// its descriptors or memory; undefined when none runs there.
function launcherPid(namespace) {
  const pids = ip(['netns', 'pids', namespace]).split(/\s+/).filter(Boolean);
  return pids.find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('bin/parvel');
    } catch {
      return false;
    }
  });
}

module.exports = { create, unavailableReason, launcherPid };
