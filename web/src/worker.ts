// The core in a Web Worker: quillrake-cli's commands run on an in-memory file system, one
// request at a time. The page posts a request and gets one reply with the same id; files the
// commands write are read back and handed over as bytes.
import createQuillrake from '@core/quillrake-web.js';
import wasmBase64 from 'virtual:quillrake-wasm';
import type {
  Comparison, FileEntry, Loaded, PatchCheck, Progress, Reply, Request, Thumbnail,
} from './protocol';
import { count } from './wording';

interface CoreFS {
  writeFile(path: string, data: Uint8Array | string, opts?: { canOwn?: boolean }): void;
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
type Failed = { error?: string };
interface Core {
  FS: CoreFS;
  run(args: StringList,
    progress: ((label: string, position: number, max: number) => void) | undefined): number;
  StringList: new () => StringList;
  // The page's choices that the last run's refusal offers (see web/core/Binding.cpp).
  refusalChoices(): string[];
  // The open image, loaded once and kept (web/core/Binding.cpp).
  open(path: string, name: string): { json?: string } & Failed;
  list(pack: number): { json?: string } & Failed;
  show(pack: number, address: string, png: string): { json?: string } & Failed;
  exportPictures(pack: number, folder: string,
    progress: (pack: number, position: number, max: number) => void):
    { skipped?: string[]; beyondTheEnd?: string } & Failed;
  thumbnail(pack: number, address: string, side: number): Thumbnail & Failed;
  // Compares the image file at b with the one at a and keeps both for comparePicture, until
  // the next comparison or closeComparison.
  compare(a: string, b: string): { json?: string } & Failed;
  comparePicture(index: number, side: number): Thumbnail & Failed;
  closeComparison(): void;
  // The patch text at patch checked against the image file at image (OLD, or NEW to revert).
  checkPatch(image: string, patch: string, revert: boolean): { json?: string } & Failed;
  // The patch text that turns the image file at before into the one at after, written to out.
  writeStepPatch(before: string, after: string, out: string, heading: string):
    { lines?: number } & Failed;
  // The patch texts at paths, one after another, as one patch written to out.
  mergePatches(paths: StringList, out: string): Failed;
  // Makes ready, while the page waits, what opening an image would otherwise wait for.
  prepare(): void;
  // The largest image file whose pictures can be changed, and how much of an image loading reads.
  maxChangeableBytes: number;
  maxLoadedBytes: number;
}

let out = '';
let err = '';
const ready: Promise<Core> = (async () => {
  // The WebAssembly travels inside this script; nothing is fetched. A plain loop: a function
  // called per byte (Uint8Array.from) took half a second of the start on a busy machine.
  const text = atob(wasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return (await createQuillrake({
    wasmBinary: bytes,
    print: (line: string) => (out += line + '\n'),
    printErr: (line: string) => (err += line + '\n'),
  })) as Core;
})();

// The open image lies in /work, the working folder, under the name it was opened with, which
// the commands print (a patch text's heading names it); scratch files lie in /tmp.
let image = 'image.raw';
// Why the open image's pictures cannot be changed, when they cannot.
let viewOnly: string | undefined;

// A name of the image's own in /work: its last path part, never empty, "." or "..".
function fileName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? '';
  return last === '' || last === '.' || last === '..' ? 'image.raw' : last;
}

function run(core: Core, args: string[], progress?: (label: string, position: number, max: number)
    => void): { status: number; out: string; err: string } {
  out = '';
  err = '';
  const list = new core.StringList();
  for (const a of args) list.push_back(a);
  let status: number;
  try {
    status = core.run(list, progress);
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

// Loads the image at path into the core's kept session; the image open before stays open when
// this fails. The packs are listed when the page asks.
function load(core: Core, path: string, name: string): Loaded {
  const r = core.open(path, name);
  if (r.error !== undefined) fail(r.error);
  return JSON.parse(r.json!) as Loaded;
}

// Reports work in hand to the page, at most every 50 ms (and always its end).
function reporter(id: number): (p: Progress) => void {
  let last = 0;
  return (p: Progress) => {
    const now = Date.now();
    if (now - last < 50 && p.done < p.total) return;
    last = now;
    (self as unknown as Worker).postMessage({ id, progress: p } as Reply);
  };
}

const next = '/tmp/next.raw';
const patch = '/tmp/step.vkp';

// The next image becomes the current one.
function commit(core: Core, json: unknown) {
  const loaded = load(core, next, image);
  core.FS.rename(next, image);
  return { ok: true as const, json, patch: core.FS.readFile(patch), ...loaded };
}

// Runs a command that writes the next image, which becomes the current one when it succeeds.
function change(core: Core, args: string[], report?: (p: Progress) => void) {
  const fs = core.FS;
  pendingPatch = null;
  for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
  const r = run(core, [...args, '--out', next, '--patch', patch, '--json'],
    report && ((label, position, max) => report({ label, done: position, total: max })));
  if (r.status !== 0) {
    return { ok: false as const, message: message(r), choices: core.refusalChoices() };
  }
  return commit(core, JSON.parse(r.out));
}

// The file the page chose, written to path: read here rather than in the page, so that its
// bytes cross no thread; the file system keeps the bytes read (canOwn) rather than a copy.
function writeChosen(fs: CoreFS, path: string, file: Blob): void {
  fs.writeFile(path, new Uint8Array(new FileReaderSync().readAsArrayBuffer(file)), { canOwn: true });
}

function compare(core: Core, a: string, b: string): Comparison {
  const r = core.compare(a, b);
  if (r.error !== undefined) fail(r.error);
  return JSON.parse(r.json!) as Comparison;
}

function checkPatch(core: Core, text: string, revert: boolean): PatchCheck {
  const r = core.checkPatch(image, text, revert);
  if (r.error !== undefined) fail(r.error);
  return JSON.parse(r.json!) as PatchCheck;
}

// Applies the patch text at text to the open image (backwards when revert) into the next image;
// fails with the command's message.
function applyPatch(core: Core, text: string, revert: boolean): void {
  const fs = core.FS;
  for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
  const r = run(core, ['apply', image, text, '--out', next, '--json', ...(revert ? ['--revert'] : [])]);
  if (r.status !== 0) fail(message(r));
}

// A patch checked and applied to the next image, waiting for the page to say whether it goes in.
let pendingPatch: unknown = null;

// An import of which some pictures could not be placed: what was written waits for the page's
// answer (committed, or discarded).
let pendingImport: unknown = null;

async function handle(req: Request): Promise<unknown> {
  const core = await ready;
  const fs = core.FS;
  fs.mkdirTree('/work');
  fs.chdir('/work');
  switch (req.type) {
    case 'open': {
      const candidate = '/tmp/candidate.raw';
      core.closeComparison();
      pendingPatch = null;
      // Read here rather than in the page: the file's bytes cross no thread. A file larger than
      // an image whose pictures can be changed is read only as far as loading reads, and opened
      // for viewing: a file of gigabytes costs no more than a firmware image.
      const whole = req.file.size <= core.maxChangeableBytes;
      const part = whole ? req.file : req.file.slice(0, core.maxLoadedBytes);
      // The file system keeps the bytes read (canOwn) rather than a copy of them.
      fs.writeFile(candidate, new Uint8Array(new FileReaderSync().readAsArrayBuffer(part)),
        { canOwn: true });
      try {
        const name = fileName(req.name);
        const loaded: Loaded = load(core, candidate, name);
        if (fs.analyzePath(image).exists) fs.unlink(image);
        image = name;
        fs.rename(candidate, image);
        viewOnly = whole ? undefined
          : `${name} is ${count(req.file.size)} bytes, more than the ` +
            `${count(core.maxChangeableBytes)} of an image whose pictures can be changed; it is ` +
            `open for viewing and export (its first ${count(core.maxLoadedBytes)} bytes, all ` +
            'that loading reads)';
        if (viewOnly) loaded.viewOnly = viewOnly;
        return loaded;
      } finally {
        if (fs.analyzePath(candidate).exists) fs.unlink(candidate);
      }
    }
    case 'list': {
      const r = core.list(req.pack);
      return r.error !== undefined ? { error: r.error } : { rows: JSON.parse(r.json!).rows };
    }
    case 'show': {
      const png = '/tmp/show.png';
      const r = core.show(req.pack, req.address, png);
      if (r.error !== undefined) fail(r.error);
      const bytes = fs.readFile(png);
      fs.unlink(png);
      // The page's own names for what `show --json` reports: the size text under the key the
      // command line's contract fixes, and the decoder's report lines.
      const json = JSON.parse(r.json!);
      return { size: json['label2'] as string, report: json.report as string[], png: bytes };
    }
    case 'thumbnails': {
      const report = reporter(req.id);
      const pictures: Thumbnail[] = [];
      for (const address of req.addresses) {
        const t = core.thumbnail(req.pack, address, req.side);
        pictures.push(t.error !== undefined ? { width: 0, height: 0, reason: t.error } : t);
        report({ done: pictures.length, total: req.addresses.length });
      }
      return { pictures };
    }
    case 'export': {
      const folder = '/tmp/export';
      removeTree(fs, folder);
      const report = reporter(req.id);
      const r = core.exportPictures(req.pack ?? -1, folder, (pack, position, max) =>
        report({ pack: req.pack === undefined ? pack : undefined, done: position, total: max }));
      try {
        if (r.error !== undefined) fail(r.error);
        return { files: readTree(fs, folder), skipped: r.skipped, beyondTheEnd: r.beyondTheEnd };
      } finally {
        removeTree(fs, folder);
      }
    }
    case 'replace': {
      if (viewOnly) fail(viewOnly);
      const png = '/tmp/new.png';
      fs.writeFile(png, req.png);
      const args = ['replace', image, '--pack', String(req.pack), '--id', req.picture, png];
      if (req.colours) args.push('--colours', String(req.colours));
      // "Fewer colours" is the user's own choice after being told the picture does not fit:
      // taken whatever quality it reaches, as the window does (the result reports it).
      if (req.fit) args.push('--fit', '--min-quality', '0');
      if (req.free) args.push('--free');
      if (req.large) args.push('--allow-large');
      if (req.trueColour) args.push('--kind', 'true-colour');
      if (req.dither) args.push('--dither');
      try {
        return change(core, args);
      } finally {
        fs.unlink(png);
      }
    }
    case 'import': {
      if (viewOnly) fail(viewOnly);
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
      // As the window imports: each picture at the best quality its place allows down to the
      // floor, moved into free space otherwise, what cannot be placed listed.
      pendingImport = null;
      for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
      const report = reporter(req.id);
      try {
        const r = run(core, ['import', image, folder, '--fit', '--free', '--keep-going', '--out',
          next, '--patch', patch, '--json'],
        (label, position, max) => report({ label, done: position, total: max }));
        if (r.status === 0) return commit(core, JSON.parse(r.out));
        // Some could not be placed: the rest waits for the page to say whether it goes in.
        if (r.status === 3 && fs.analyzePath(next).exists) {
          const json = JSON.parse(r.out);
          pendingImport = json;
          return { ok: false as const, partial: true, json };
        }
        return { ok: false as const, message: message(r), choices: [] };
      } finally {
        removeTree(fs, folder);
      }
    }
    case 'commit-import': {
      if (!pendingImport) fail('There is no import waiting');
      const json = pendingImport;
      pendingImport = null;
      return commit(core, json);
    }
    case 'discard-import':
      pendingImport = null;
      for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
      return {};
    case 'image':
      return { bytes: fs.readFile(image) };
    case 'merged-patch': {
      // Each change's patch in turn, as one patch that changes each byte once: a device's
      // patcher, and our own apply, refuse lines that change a byte twice.
      const paths = req.patches.map((_, k) => `/tmp/step-${k}.vkp`);
      const list = new core.StringList();
      const out = '/tmp/merged.vkp';
      try {
        req.patches.forEach((p, k) => {
          fs.writeFile(paths[k], p);
          list.push_back(paths[k]);
        });
        const r = core.mergePatches(list, out);
        if (r.error !== undefined) fail(r.error);
        return { bytes: fs.readFile(out) };
      } finally {
        list.delete();
        for (const p of [...paths, out]) if (fs.analyzePath(p).exists) fs.unlink(p);
      }
    }
    case 'compare': {
      const other = '/tmp/other.raw';
      core.closeComparison();
      // Only the part of such a file that loading reads is here: it would differ from any image.
      if (viewOnly) fail(viewOnly);
      if (req.file.size > core.maxChangeableBytes) {
        fail(`${fileName(req.name)} is ${count(req.file.size)} bytes, more than the ` +
          `${count(core.maxChangeableBytes)} of an image the page compares`);
      }
      writeChosen(fs, other, req.file);
      try {
        return compare(core, image, other);
      } catch (e) {
        // Named as the user chose it, not by its scratch copy.
        const text = (e as Error).message;
        fail(text.startsWith(`${other}: `) ? text.slice(other.length + 2)
          : text.replaceAll(other, fileName(req.name)));
      } finally {
        fs.unlink(other);
      }
    }
    case 'compare-picture': {
      const t = core.comparePicture(req.index, req.side);
      if (t.error !== undefined) fail(t.error);
      return t;
    }
    case 'close-compare':
      core.closeComparison();
      return {};
    case 'map': {
      const r = run(core, ['map', image, '--json']);
      if (r.status !== 0) fail(message(r));
      return JSON.parse(r.out);
    }
    case 'patch': {
      // Checked line by line first: a patch whose OLD bytes are not all there changes nothing,
      // and the page lists the lines that differ. One that passes is applied to the next image
      // and compared with the open one, for the page to show before it goes in.
      if (viewOnly) fail(viewOnly);
      pendingPatch = null;
      core.closeComparison();
      const text = '/tmp/chosen.vkp';
      fs.writeFile(text, req.text);
      try {
        const check = checkPatch(core, text, req.revert);
        if (check.lines === 0) fail('it holds no patch lines (AAAAAAAA: OLD NEW)');
        if (check.mismatch_count > 0) return { ok: false as const, check };
        applyPatch(core, text, req.revert);
      } finally {
        fs.unlink(text);
      }
      const heading = `${image}: ${req.revert ? 'took back' : 'applied'} ${fileName(req.name)}`;
      const w = core.writeStepPatch(image, next, patch, heading);
      if (w.error !== undefined) fail(w.error);
      const comparison = compare(core, image, next);
      pendingPatch = { revert: req.revert };
      return { ok: true as const, comparison };
    }
    case 'commit-patch': {
      if (!pendingPatch) fail('There is no patch waiting');
      const json = pendingPatch;
      pendingPatch = null;
      core.closeComparison();
      return commit(core, json);
    }
    case 'discard-patch':
      pendingPatch = null;
      core.closeComparison();
      for (const p of [next, patch]) if (fs.analyzePath(p).exists) fs.unlink(p);
      return {};
    case 'step': {
      // Undo and redo: a change's own patch, taken back or applied again. Its OLD (or NEW)
      // bytes are checked first, so that an image that is not as the change left it is kept.
      if (viewOnly) fail(viewOnly);
      pendingPatch = null;
      const text = '/tmp/step-again.vkp';
      fs.writeFile(text, req.patch);
      try {
        const check = checkPatch(core, text, req.revert);
        if (check.mismatch_count > 0) {
          fail(`the image is not as that change ${req.revert ? 'left' : 'found'} it ` +
            `(${check.mismatch_count} of ${count(check.lines)} lines differ); nothing was changed`);
        }
        if (check.lines === 0) return { ok: true as const, ...load(core, image, image) };
        applyPatch(core, text, req.revert);
      } finally {
        fs.unlink(text);
      }
      const loaded = load(core, next, image);
      fs.rename(next, image);
      return { ok: true as const, ...loaded };
    }
    case 'menu': {
      fs.writeFile('/tmp/lang.txt', req.langpack);
      const r = run(core, ['menu', image, '/tmp/lang.txt', '--json']);
      if (r.status !== 0) fail(message(r));
      return { tree: JSON.parse(r.out) };
    }
    case 'vkp': {
      // The core's output reaches the page a line at a time, at each line's end: a last line
      // without one would wait for the next command's output. It goes in with an ending, which
      // comes off the result again.
      const open = req.text !== '' && !req.text.endsWith('\n');
      fs.writeFile('/tmp/lines.vkp', open ? `${req.text}\n` : req.text);
      const r = run(core, ['vkp', '/tmp/lines.vkp']);
      if (r.status !== 0) fail(message(r));
      return { text: open ? r.out.replace(/\n$/, '') : r.out };
    }
  }
}

// Work done for the next request once none has come for a while, so that it delays none.
let idle: ReturnType<typeof setTimeout> | undefined;
function whenIdle(): void {
  clearTimeout(idle);
  idle = setTimeout(() => void ready.then((core) => core.prepare()), 300);
}
whenIdle();

self.onmessage = async (e: MessageEvent<Request>) => {
  clearTimeout(idle);
  const req = e.data;
  try {
    const result = await handle(req);
    (self as unknown as Worker).postMessage({ id: req.id, ok: true, result } as Reply);
  } catch (x) {
    const text = x instanceof Error ? x.message : String(x);
    (self as unknown as Worker).postMessage({ id: req.id, ok: false, error: text } as Reply);
  }
  whenIdle();
};
