// scripts/node-engines.cjs: the Node.js version check in front of the page's npm packages.
// Run by ./test with node --test.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { satisfies, unmet } = require('../../scripts/node-engines.cjs');

const ROOT = path.join(__dirname, '..', '..');
const SCRIPT = path.join(ROOT, 'scripts', 'node-engines.cjs');
const DEBIAN_12_NODE = 'v18.20.4';

test('ranges as packages write them', () => {
  const cases = [
    // range, version, accepted
    ['^20.19.0 || >=22.12.0', '18.20.4', false],
    ['^20.19.0 || >=22.12.0', '20.18.9', false],
    ['^20.19.0 || >=22.12.0', '20.19.0', true],
    ['^20.19.0 || >=22.12.0', '22.11.0', false],
    ['^20.19.0 || >=22.12.0', 'v24.1.0', true],
    ['^18.0.0 || ^20.0.0 || >=22.0.0', '18.20.4', true],
    ['^18.0.0 || ^20.0.0 || >=22.0.0', '21.7.3', false],
    ['>18.0.0', '18.0.0', false],
    ['>18.0.0', '18.0.1', true],
    ['>18', '18.20.4', false],
    ['>=18', '18.0.0', true],
    ['>=16.20.0', '16.19.1', false],
    ['>=14.17', '14.17.0', true],
    ['^10 || ^12 || ^13.7 || ^14 || >=15.0.1', '13.6.0', false],
    ['^10 || ^12 || ^13.7 || ^14 || >=15.0.1', '15.0.1', true],
    ['^0.10.0', '0.11.0', false],
    ['~18.19', '18.19.9', true],
    ['~18.19', '18.20.0', false],
    ['18.x', '18.20.4', true],
    ['18.x', '19.0.0', false],
    ['<=18', '18.99.0', true],
    ['>= 18 < 21', '20.0.0', true],
    ['>= 18 < 21', '21.0.0', false],
    ['16 - 18', '18.20.4', true],
    ['16 - 18', '19.0.0', false],
    ['*', '8.0.0', true],
    ['node >= 18', '18.20.4', null],
  ];
  for (const [range, version, accepted] of cases) {
    assert.strictEqual(satisfies(version, range), accepted, `${version} in "${range}"`);
  }
});

test('a lockfile names what would be installed here and refuses the Node', () => {
  const lock = {
    packages: {
      '': { name: 'page', engines: { node: '>=18' } },
      'node_modules/vite': { version: '8.4.4', engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/@bundler/binding-linux-x64-gnu': {
        version: '1.5.0', optional: true, os: ['linux'], cpu: ['x64'], engines: { node: '>=20' },
      },
      // Optional packages that npm leaves out on this system or processor.
      'node_modules/@bundler/binding-darwin-arm64': {
        version: '1.5.0', optional: true, os: ['darwin'], cpu: ['arm64'], engines: { node: '>=20' },
      },
      'node_modules/@bundler/binding-linux-x64-musl': {
        version: '1.5.0', optional: true, os: ['linux'], cpu: ['x64'], libc: ['musl'], engines: { node: '>=20' },
      },
      'node_modules/@bundler/binding-linux-arm64': {
        version: '1.5.0', optional: true, os: ['linux'], cpu: ['arm64'], engines: { node: '>=20' },
      },
      'node_modules/fsevents': { version: '2.3.3', optional: true, os: ['!linux'], engines: { node: '>=99' } },
      'node_modules/nested/node_modules/odd': { version: '1.0.0', engines: { node: 'newest' } },
    },
  };
  const { refused, unread } = unmet(lock, DEBIAN_12_NODE, 'linux', 'x64', 'glibc');
  assert.deepStrictEqual(refused.map((p) => `${p.name}@${p.version}`),
    ['vite@8.4.4', '@bundler/binding-linux-x64-gnu@1.5.0']);
  assert.deepStrictEqual(unread.map((p) => p.name), ['odd']);
  assert.deepStrictEqual(unmet(lock, 'v22.12.0', 'linux', 'x64', 'glibc').refused, []);
  assert.deepStrictEqual(unmet(lock, DEBIAN_12_NODE, 'linux', 'x64', 'musl').refused.map((p) => p.name),
    ['vite', '@bundler/binding-linux-x64-gnu', '@bundler/binding-linux-x64-musl']);
});

test("the page's lockfile accepts Debian 12's Node.js", () => {
  const lock = JSON.parse(fs.readFileSync(path.join(ROOT, 'web', 'package-lock.json'), 'utf8'));
  for (const [platform, arch] of [['linux', 'x64'], ['linux', 'arm64'], ['win32', 'x64'], ['darwin', 'arm64']]) {
    assert.deepStrictEqual(unmet(lock, DEBIAN_12_NODE, platform, arch, 'glibc'),
      { refused: [], unread: [] }, `${platform}-${arch}`);
  }
});

test('the command says which packages refuse the running Node and fails', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'node-engines-'));
  try {
    const write = (name, engines) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, JSON.stringify({
        packages: { 'node_modules/bundler': { version: '99.0.0', engines: { node: engines } } },
      }));
      return file;
    };
    const refused = spawnSync(process.execPath, [SCRIPT, write('future.json', '>=999')], { encoding: 'utf8' });
    assert.strictEqual(refused.status, 1);
    assert.match(refused.stderr, new RegExp(`do not run on Node.js ${process.version}`));
    assert.match(refused.stderr, /bundler@99\.0\.0 needs Node\.js >=999/);
    const accepted = spawnSync(process.execPath, [SCRIPT, write('any.json', '>=8')], { encoding: 'utf8' });
    assert.strictEqual(accepted.status, 0, accepted.stderr);
    assert.strictEqual(accepted.stderr, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
