// Whether this Node.js is new enough for the npm packages that a lockfile pins: reads the
// "engines.node" range of every package that npm would install here (optional packages for other
// systems or processors are left out) and names those whose range this Node is outside of.
//   node scripts/node-engines.cjs web/package-lock.json
// exits 0 when all accept it, 1 with a message naming them otherwise. Kept to the syntax and
// library of old Node releases, so that an old node prints the message rather than failing.
'use strict';
const fs = require('fs');

function parseVersion(text) {
  const m = /^v?(\d+)(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:[-+].*)?$/.exec(text.trim());
  if (!m) return null;
  const part = (s) => (s === undefined || /[xX*]/.test(s) ? null : Number(s));
  return [Number(m[1]), part(m[2]), part(m[3])];
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// One comparator as a list of [operator, full version] bounds, or null when it cannot be read.
function bounds(comparator) {
  const m = /^(\^|~|>=|<=|>|<|=)?\s*(.+)$/.exec(comparator);
  if (!m) return null;
  const op = m[1] || '';
  if (/^[xX*]$/.test(m[2])) return [];
  const v = parseVersion(m[2]);
  if (!v) return null;
  const [major, minor, patch] = v;
  const low = [major, minor === null ? 0 : minor, patch === null ? 0 : patch];
  // The first version past a partial one: 18 -> 19.0.0, 18.2 -> 18.3.0.
  const past = minor === null ? [major + 1, 0, 0]
    : patch === null ? [major, minor + 1, 0] : null;
  switch (op) {
    case '>=': return [['>=', low]];
    case '>': return [past ? ['>=', past] : ['>', low]];
    case '<': return [['<', low]];
    case '<=': return [past ? ['<', past] : ['<=', low]];
    case '~': return [['>=', low], ['<', minor === null ? [major + 1, 0, 0] : [major, minor + 1, 0]]];
    case '^': {
      const upper = major > 0 || minor === null ? [major + 1, 0, 0]
        : minor > 0 || patch === null ? [0, minor + 1, 0] : [0, 0, patch + 1];
      return [['>=', low], ['<', upper]];
    }
    default: return past ? [['>=', low], ['<', past]] : [['=', low]];
  }
}

const holds = {
  '>=': (c) => c >= 0, '>': (c) => c > 0, '<': (c) => c < 0, '<=': (c) => c <= 0, '=': (c) => c === 0,
};

// true or false, or null for a range this reader does not understand.
function satisfies(version, range) {
  const v = parseVersion(version);
  if (!v || v.includes(null)) return null;
  for (let alternative of range.split('||')) {
    alternative = alternative.trim();
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(alternative);
    const comparators = hyphen ? ['>=' + hyphen[1], '<=' + hyphen[2]]
      : alternative.replace(/(\^|~|>=|<=|>|<|=)\s+/g, '$1').split(/\s+/).filter(Boolean);
    let all = [];
    for (const c of comparators) {
      const b = bounds(c);
      if (!b) return null;
      all = all.concat(b);
    }
    if (all.every(([op, bound]) => holds[op](compare(v, bound)))) return true;
  }
  return false;
}

// Whether npm installs a package with these "os", "cpu" or "libc" lists here.
function matches(list, value) {
  if (!list) return true;
  if (list.includes('!' + value)) return false;
  return list.some((item) => !item.startsWith('!')) ? list.includes(value) : true;
}

// The packages of a lockfile whose engines.node range excludes the version:
// [{ name, version, range }], and the ranges that could not be read, in the same form.
// libc is 'glibc' or 'musl' on Linux.
function unmet(lock, version, platform, arch, libc) {
  const refused = [];
  const unread = [];
  for (const [path, entry] of Object.entries(lock.packages || {})) {
    if (!entry.engines || typeof entry.engines.node !== 'string') continue;
    if (entry.optional && !(matches(entry.os, platform) && matches(entry.cpu, arch) &&
      (platform !== 'linux' || matches(entry.libc, libc)))) continue;
    const name = path === '' ? entry.name || lock.name
      : path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length);
    const found = { name, version: entry.version, range: entry.engines.node };
    const ok = satisfies(version, entry.engines.node);
    if (ok === false) refused.push(found);
    if (ok === null) unread.push(found);
  }
  return { refused, unread };
}

module.exports = { satisfies, unmet };

if (require.main === module) {
  const file = process.argv[2];
  const lock = JSON.parse(fs.readFileSync(file, 'utf8'));
  const glibc = process.report && process.report.getReport().header.glibcVersionRuntime;
  const { refused, unread } = unmet(lock, process.version, process.platform, process.arch,
    glibc ? 'glibc' : 'musl');
  for (const p of unread) {
    console.error(`${file}: ${p.name}@${p.version} asks for Node.js "${p.range}", which this check cannot read`);
  }
  if (refused.length > 0) {
    console.error(`The npm packages of ${file} do not run on Node.js ${process.version} ` +
      `(${process.execPath}):`);
    for (const p of refused) console.error(`  ${p.name}@${p.version} needs Node.js ${p.range}`);
    console.error('Install a Node.js that all of them accept, or leave the page out of ./test ' +
      'with QUILL_SKIP_WEB=1.');
    process.exit(1);
  }
}
