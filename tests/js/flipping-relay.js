'use strict';
// A faulty link for the end-to-end tests: a transparent TCP relay inside one
// network namespace. Every connection that namespace opens to target:port is
// sent to the relay (an iptables REDIRECT), which opens its own connection to
// target:port from the namespace's address, passes the bytes both ways, and
// flips the lowest bit of one outgoing byte: the one at flipAt from the start
// of the first connection that carries that many.
//
//   const relay = await flippingRelay.start(network, index, target, port, flipAt);
//   await relay.flipped(timeoutMs);   // resolves once the byte went through changed
//   relay.stop();                     // the rule goes, the relay ends
//
// Run as a script (inside the namespace) it is the relay itself: it prints
// "listening PORT" once it listens and "flipped" once it changed the byte.

const net = require('node:net');
const { execFileSync } = require('node:child_process');

// The relay's own connections leave from these ports, which the REDIRECT rule lets pass.
const FIRST_OWN_PORT = 20000;
const OWN_PORTS = 1000;

function relay(target, port, flipAt) {
  let nextPort = 0;
  let flipped = false;
  const server = net.createServer((inner) => {
    const outer = net.connect({ host: target, port, localPort: FIRST_OWN_PORT + (nextPort++ % OWN_PORTS) });
    let outgoing = 0;
    const pipe = (from, to, flipping) => {
      from.on('data', (chunk) => {
        if (flipping && !flipped && outgoing <= flipAt && flipAt < outgoing + chunk.length) {
          chunk[flipAt - outgoing] ^= 0x01;
          flipped = true;
          process.stdout.write('flipped\n');
        }
        outgoing += flipping ? chunk.length : 0;
        if (!to.write(chunk)) {
          from.pause();
          to.once('drain', () => from.resume());
        }
      });
      from.on('end', () => to.end());
    };
    pipe(inner, outer, true);
    pipe(outer, inner, false);
    for (const [one, other] of [[inner, outer], [outer, inner]]) {
      one.on('error', () => other.destroy());
      one.on('close', () => other.end());
    }
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${server.address().port}\n`));
}

function iptables(network, index, action, target, port, listenPort) {
  execFileSync('ip', ['netns', 'exec', network.names[index], 'iptables', '-t', 'nat', action, 'OUTPUT', '-p', 'tcp',
    '-d', target, '--dport', String(port), '!', '--sport', `${FIRST_OWN_PORT}:${FIRST_OWN_PORT + OWN_PORTS - 1}`,
    '-j', 'REDIRECT', '--to-ports', String(listenPort)], { stdio: ['ignore', 'pipe', 'pipe'], timeout: 10000 });
}

// Waits (bounded) for a line of the relay's output that matches.
function lineOf(child, output, pattern, timeoutMs) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const match = pattern.exec(output.text);
      if (match) {
        clearTimeout(timer);
        child.stdout.off('data', check);
        resolve(match);
      }
    };
    const timer = setTimeout(() => {
      child.stdout.off('data', check);
      reject(new Error(`the relay did not print ${pattern} within ${timeoutMs} ms; it printed: ${output.text}`));
    }, timeoutMs);
    child.stdout.on('data', check);
    check();
  });
}

async function start(network, index, target, port, flipAt) {
  const child = network.start(index, [__filename, target, String(port), String(flipAt)]);
  const output = { text: '' };
  child.stdout.on('data', (chunk) => { output.text += chunk; });
  let listenPort;
  try {
    listenPort = Number((await lineOf(child, output, /listening (\d+)\n/, 10000))[1]);
    iptables(network, index, '-A', target, port, listenPort);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  return {
    flipped: (timeoutMs) => lineOf(child, output, /flipped\n/, timeoutMs),
    stop() {
      try {
        iptables(network, index, '-D', target, port, listenPort);
      } finally {
        child.kill('SIGKILL');
      }
    },
  };
}

if (require.main === module) {
  const [target, port, flipAt] = process.argv.slice(2);
  relay(target, Number(port), Number(flipAt));
} else {
  module.exports = { start };
}
