'use strict';
// Loads the native addon and gives JavaScript what a bundle expects to find:
// globalThis.TurboModuleRegistry (the native modules) and
// globalThis.AppRegistry (the application entry points).

const path = require('node:path');

// PARVEL_ADDON picks another build of the addon (the ASan one, the test one).
function addonPath() {
  const chosen = process.env.PARVEL_ADDON;
  return chosen ? path.resolve(chosen) : path.join(__dirname, '..', 'build', 'release', 'parvel.node');
}

class AppRegistry {
  #runnables = new Map();

  registerRunnable(appKey, run) {
    if (typeof appKey !== 'string') {
      throw new TypeError('AppRegistry.registerRunnable: the application name must be a string');
    }
    if (typeof run !== 'function') {
      throw new TypeError(`AppRegistry.registerRunnable: the entry of '${appKey}' must be a function`);
    }
    this.#runnables.set(appKey, run);
    return appKey;
  }

  getAppKeys() {
    return [...this.#runnables.keys()];
  }

  getRunnable(appKey) {
    return this.#runnables.get(appKey) ?? null;
  }

  runApplication(appKey, initialProps) {
    const run = this.#runnables.get(appKey);
    if (!run) {
      throw new Error(`AppRegistry.runApplication: no application '${appKey}' is registered`);
    }
    return run(initialProps);
  }
}

let installed = null;

// Loads the addon once and sets the two globals. The modules are destroyed,
// and with them whatever engine they run, when the process exits, also by
// process.exit().
function install(file = addonPath()) {
  if (installed) {
    return installed;
  }
  const addon = require(file);
  const appRegistry = new AppRegistry();
  globalThis.TurboModuleRegistry = addon.TurboModuleRegistry;
  globalThis.AppRegistry = appRegistry;
  process.once('exit', () => addon.shutdown());
  installed = { addon, TurboModuleRegistry: addon.TurboModuleRegistry, AppRegistry: appRegistry };
  return installed;
}

module.exports = { addonPath, install, AppRegistry };
