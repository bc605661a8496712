'use strict';
// bin/parvel with the real addon: the bundle it runs, and how it fails.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonFile, launcher, run } = require('./support.js');

const env = { PARVEL_ADDON: addonFile };
let folder;

test.before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'parvel-launcher-'));
});

test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function bundle(name, source) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, source);
  return file;
}

test('by default it runs the application bundle, which takes the arguments the launcher leaves', async () => {
  const result = await run([launcher, '--help'], { env });
  assert.equal(result.code, 0, result.stderr);
  assert.match(result.stdout, /^usage: parvel \[--bundle FILE\]/);
  assert.match(result.stdout, /\/send-file PATH/);
  const file = bundle('arguments.jsbundle',
    "AppRegistry.registerRunnable('parvel', (initialProps) => console.log(JSON.stringify(initialProps)));");
  const passed = await run([launcher, '--data', 'x', `--bundle=${file}`, '--help'], { env });
  assert.equal(passed.code, 0, passed.stderr);
  assert.deepEqual(JSON.parse(passed.stdout), { args: ['--data', 'x', '--help'] });
});

test('the bundle finds the registries and is started as "parvel" with empty properties', async () => {
  const file = bundle('registries.jsbundle', `
    AppRegistry.registerRunnable('other', () => console.log('wrong application'));
    AppRegistry.registerRunnable('parvel', (initialProps) => {
      let enforcing = 'no error';
      try { TurboModuleRegistry.getEnforcing('NoSuchModule'); } catch (error) { enforcing = error.message; }
      console.log(JSON.stringify({
        initialProps,
        utility: typeof TurboModuleRegistry.getEnforcing('ReactNativeUtilityModule').Trace,
        fileSystem: typeof TurboModuleRegistry.get('ReactNativeFileSystemModule').exists,
        unknown: TurboModuleRegistry.get('NoSuchModule'),
        enforcing,
      }));
    });`);
  for (const args of [['--bundle', file], [`--bundle=${file}`]]) {
    const result = await run([launcher, ...args], { env });
    assert.equal(result.code, 0, result.stderr);
    assert.deepEqual(JSON.parse(result.stdout), {
      initialProps: {},
      utility: 'function',
      fileSystem: 'function',
      unknown: null,
      enforcing: "TurboModuleRegistry.getEnforcing(...): 'NoSuchModule' is not registered",
    });
  }
});

test('failures end the launcher with a message and a non-zero code', async () => {
  const missing = path.join(folder, 'missing.jsbundle');
  const unregistered = bundle('unregistered.jsbundle', "AppRegistry.registerRunnable('other', () => {});");
  const throwing = bundle('throwing.jsbundle', "throw new Error('bundle broke');");
  const cases = [
    [['--bundle', missing], 1, `parvel: cannot read the bundle '${missing}': ENOENT`],
    [['--bundle', unregistered], 1, `parvel: the bundle '${unregistered}' registers no application 'parvel'`],
    [['--bundle', throwing], 1, 'Error: bundle broke'],
    [['--bundle'], 2, "parvel: unexpected argument '--bundle'"],
    [['--verbose'], 2, "parvel: unexpected argument '--verbose'"],
  ];
  for (const [args, code, message] of cases) {
    const result = await run([launcher, ...args], { env });
    assert.equal(result.code, code, args.join(' '));
    assert.ok(result.stderr.includes(message), `${args.join(' ')}: ${result.stderr}`);
  }
  const noAddon = await run([launcher], { env: { PARVEL_ADDON: path.join(folder, 'none.node') } });
  assert.equal(noAddon.code, 1);
  assert.match(noAddon.stderr, /^parvel: cannot load the native addon/);
});

test('a bundle runs as a CommonJS module of its own folder: require, module, exports, __filename, __dirname', async () => {
  const inner = path.join(folder, 'commonjs');
  fs.mkdirSync(path.join(inner, 'lib'), { recursive: true });
  fs.writeFileSync(path.join(inner, 'lib', 'beside.js'), "module.exports = { answer: 41, from: __dirname };\n");
  fs.writeFileSync(path.join(inner, 'data.json'), '{"name":"beside"}\n');
  const file = path.join(inner, 'main.jsbundle');
  fs.writeFileSync(file, `
    const os = require('node:os');
    const beside = require('./lib/beside.js');
    const data = require('./data.json');
    exports.early = true;
    AppRegistry.registerRunnable('parvel', async () => {
      const dynamic = await import('node:path');
      console.log(JSON.stringify({
        answer: beside.answer + 1, from: beside.from, data: data.name, eol: os.EOL === '\\n',
        filename: __filename, dirname: __dirname, exported: module.exports.early === true && this === exports,
        dynamic: typeof dynamic.join,
      }));
    });`);
  // Started from another folder: the bundle's own folder decides what './' means.
  const result = await run([launcher, '--bundle', path.relative(process.cwd(), file)], { env });
  assert.equal(result.code, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    answer: 42, from: path.join(inner, 'lib'), data: 'beside', eol: true, filename: file, dirname: inner,
    exported: true, dynamic: 'function',
  });
  const missing = bundle('missing-require.jsbundle', "require('./not-there.js');");
  const failed = await run([launcher, '--bundle', missing], { env });
  assert.equal(failed.code, 1);
  assert.match(failed.stderr, /Cannot find module '\.\/not-there\.js'/);
});
