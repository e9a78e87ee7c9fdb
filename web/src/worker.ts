// The core in a Web Worker: quillrake-cli's commands run on an in-memory file system, one
// request at a time. The page posts a request and gets one reply with the same id; files the
// commands write are read back and handed over as bytes.
import createQuillrake from '@core/quillrake-web.js';
import wasmBase64 from 'virtual:quillrake-wasm';
import type { Reply, Request, FileEntry } from './protocol';

interface CoreFS {
  writeFile(path: string, data: Uint8Array | string): void;
  readFile(path: string): Uint8Array;
  readdir(path: string): string[];
  mkdirTree(path: string): void;
  rename(from: string, to: string): void;
  chdir(path: string): void;
  unlink(path: string): void;
  rmdir(path: string): void;
  stat(path: string): { mode: number };
  isDir(mode: number): boolean;
  analyzePath(path: string): { exists: boolean };
}
interface StringList {
  push_back(s: string): void;
  delete(): void;
}
interface Core {
  FS: CoreFS;
  run(args: StringList): number;
  StringList: new () => StringList;
}

let out = '';
let err = '';
const ready: Promise<Core> = (async () => {
  // The WebAssembly travels inside this script; nothing is fetched.
  const bytes = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
  return (await createQuillrake({
    wasmBinary: bytes,
    print: (line: string) => (out += line + '\n'),
    printErr: (line: string) => (err += line + '\n'),
  })) as Core;
})();

// The open image lies in /work, the working folder, under the name it was opened with, which
// the commands print (a patch text's heading names it); scratch files lie in /tmp.
let image = 'image.raw';

// A name of the image's own in /work: its last path part, never empty, "." or "..".
function fileName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? '';
  return last === '' || last === '.' || last === '..' ? 'image.raw' : last;
}

function run(core: Core, args: string[]): { status: number; out: string; err: string } {
  out = '';
  err = '';
  const list = new core.StringList();
  for (const a of args) list.push_back(a);
  let status: number;
  try {
    status = core.run(list);
  } finally {
    list.delete();
  }
  return { status, out, err };
}

// The command's own message, without the program's name before it.
function message(r: { err: string; out: string }): string {
  const text = (r.err || r.out).trim();
  return text.replace(/^quillrake-cli: /gm, '');
}

function removeTree(fs: CoreFS, path: string): void {
  if (!fs.analyzePath(path).exists) return;
  if (!fs.isDir(fs.stat(path).mode)) {
    fs.unlink(path);
    return;
  }
  for (const name of fs.readdir(path)) {
    if (name !== '.' && name !== '..') removeTree(fs, `${path}/${name}`);
  }
  fs.rmdir(path);
}

function readTree(fs: CoreFS, root: string, prefix = ''): FileEntry[] {
  const files: FileEntry[] = [];
  for (const name of fs.readdir(root).sort()) {
    if (name === '.' || name === '..') continue;
    const path = `${root}/${name}`;
    if (fs.isDir(fs.stat(path).mode)) files.push(...readTree(fs, path, `${prefix}${name}/`));
    else files.push({ path: prefix + name, bytes: fs.readFile(path) });
  }
  return files;
}

function fail(text: string): never {
  throw new Error(text);
}

function listPacks(core: Core, image: string) {
  const r = run(core, ['info', image, '--json']);
  if (r.status !== 0) fail(message(r));
  const info = JSON.parse(r.out);
  const packs = [];
  for (let i = 0; i < info.tabs.length; i++) {
    if (!info.tabs[i]) continue;
    const l = run(core, ['list', image, '--pack', String(i), '--json']);
    if (l.status !== 0) fail(message(l));
    const list = JSON.parse(l.out);
    packs.push({ index: i, name: info.tabs[i] as string, rows: list.rows as string[][] });
  }
  return { info, packs };
}

// Runs a command that writes the next image, which becomes the current one when it succeeds.
function change(core: Core, args: string[]) {
  const fs = core.FS;
  const next = '/tmp/next.raw';
  const patch = '/tmp/step.vkp';
  for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
  const r = run(core, [...args, '--out', next, '--patch', patch, '--json']);
  if (r.status !== 0) return { ok: false as const, message: message(r) };
  const loaded = listPacks(core, next);
  fs.rename(next, image);
  return { ok: true as const, json: JSON.parse(r.out), patch: fs.readFile(patch), ...loaded };
}

async function handle(req: Request): Promise<unknown> {
  const core = await ready;
  const fs = core.FS;
  fs.mkdirTree('/work');
  fs.chdir('/work');
  switch (req.type) {
    case 'open': {
      const candidate = '/tmp/candidate.raw';
      fs.writeFile(candidate, req.bytes);
      try {
        const loaded = listPacks(core, candidate);
        if (fs.analyzePath(image).exists) fs.unlink(image);
        image = fileName(req.name);
        fs.rename(candidate, image);
        return loaded;
      } finally {
        if (fs.analyzePath(candidate).exists) fs.unlink(candidate);
      }
    }
    case 'show': {
      const png = '/tmp/show.png';
      const r = run(core, ['show', image, req.address, '--pack', String(req.pack), '--png', png,
        '--json']);
      if (r.status !== 0) fail(message(r));
      const bytes = fs.readFile(png);
      fs.unlink(png);
      return { json: JSON.parse(r.out), png: bytes };
    }
    case 'export': {
      const folder = '/tmp/export';
      removeTree(fs, folder);
      const which = req.pack === undefined ? ['--all'] : ['--pack', String(req.pack)];
      const r = run(core, ['export', image, '--out', folder, ...which]);
      if (r.status !== 0) fail(message(r));
      const files = readTree(fs, folder);
      removeTree(fs, folder);
      return { files };
    }
    case 'replace': {
      const png = '/tmp/new.png';
      fs.writeFile(png, req.png);
      const args = ['replace', image, '--pack', String(req.pack), '--id', req.picture, png];
      if (req.colours) args.push('--colours', String(req.colours));
      // "Fewer colours" is the user's own choice after being told the picture does not fit:
      // taken whatever quality it reaches, as the window does (the result reports it).
      if (req.fit) args.push('--fit', '--min-quality', '0');
      if (req.free) args.push('--free');
      try {
        return change(core, args);
      } finally {
        fs.unlink(png);
      }
    }
    case 'import': {
      const folder = '/tmp/import';
      removeTree(fs, folder);
      for (const f of req.files) {
        // Paths stay inside the folder: no empty, current or parent segments.
        if (f.path.split('/').some((s) => s === '' || s === '.' || s === '..')) continue;
        const slash = f.path.lastIndexOf('/');
        if (slash > 0) fs.mkdirTree(`${folder}/${f.path.slice(0, slash)}`);
        else fs.mkdirTree(folder);
        fs.writeFile(`${folder}/${f.path}`, f.bytes);
      }
      const args = ['import', image, folder];
      if (req.free) args.push('--free');
      if (req.fit) args.push('--fit');
      try {
        return change(core, args);
      } finally {
        removeTree(fs, folder);
      }
    }
    case 'image':
      return { bytes: fs.readFile(image) };
    case 'menu': {
      fs.writeFile('/tmp/lang.txt', req.langpack);
      const r = run(core, ['menu', image, '/tmp/lang.txt']);
      if (r.status !== 0) fail(message(r));
      return { text: r.out };
    }
    case 'vkp': {
      fs.writeFile('/tmp/lines.vkp', req.text);
      const r = run(core, ['vkp', '/tmp/lines.vkp']);
      if (r.status !== 0) fail(message(r));
      return { text: r.out };
    }
  }
}

self.onmessage = async (e: MessageEvent<Request>) => {
  const req = e.data;
  try {
    const result = await handle(req);
    const transfer: Transferable[] = [];
    (self as unknown as Worker).postMessage({ id: req.id, ok: true, result } as Reply, transfer);
  } catch (x) {
    const text = x instanceof Error ? x.message : String(x);
    (self as unknown as Worker).postMessage({ id: req.id, ok: false, error: text } as Reply);
  }
};
