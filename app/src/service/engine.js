'use strict';
// Builds the engine and the application core over it, for every way parvel
// runs: a face, the service, a one-shot command.

const { Core } = require('../core/core.js');

// Answers { core } or { error } (a line for the person).
function openCore(options, { registry, env, home }) {
  // The engine keeps this machine's key and the keys of known peers in the data folder, and reads where from the
  // environment when it is created.
  env.PARVEL_CONFIG = options.data;
  env.PARVEL_REQUIRE_ENCRYPTION = options.requireEncryption ? '1' : '0';
  let parvel;
  let storage;
  try {
    storage = registry.getEnforcing('ReactNativeStorageModule');
    parvel = registry.getEnforcing('ReactNativeParvelModule');
  } catch (error) {
    return {
      error: `cannot start the engine: ${error.message}` +
        `${/in use/i.test(error.message) ? ' (is another parvel running on this machine?)' : ''}`,
    };
  }
  try {
    return { core: new Core({ parvel, storage, options, home }) };
  } catch (error) {
    parvel.Stop();
    return { error: error.message };
  }
}

module.exports = { openCore };
