// The page: opens an image, shows its packs, pictures and previews, and hands every piece of
// work on firmware data to the core's worker.
import './style.css';
import CoreWorker from './worker.ts?worker&inline';
import type {
  Comparison, FileEntry, FlashMap, Loaded, MenuNode, Pack, PatchCheck, PictureSide, Progress,
  Reply, ReplaceChoices, Thumbnail,
} from './protocol';
import { KINDS, drawStrip, offsetAt, pictureCanvas, regionAt, strip, type Strip } from './space';
import { count, oneLine, pageWording } from './wording';
import { readZip, writeZip, type ZipLimits } from './zip';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const COLUMNS = ['ID', 'Width', 'Height', 'Kind', 'RLE', 'Palette', 'Image address',
  'Image size', 'Address', 'Size'];
const NUMERIC = new Set([1, 2, 8, 9]);

let worker: Worker;
let nextId = 1;
const pending = new Map<number, {
  resolve: (v: any) => void; // eslint-disable-line @typescript-eslint/no-explicit-any
  reject: (e: Error) => void;
  progress?: (p: Progress) => void;
}>();
let imageFile: Blob | null = null; // the image as last opened or changed, to restart
let imageName = 'image.raw';
let loaded: Loaded | null = null;
let packIndex = 0;
let rowIndex = -1;
let sortColumn = -1;
let sortDown = false;
// The column whose header is the headers' one Tab stop; the arrow keys move it.
let headerStop = 0;
let shownPng: Uint8Array | null = null;
// The changes since the image was opened, each with its patch (what Undo takes back; Save patch
// writes them as one), and those undone, which Redo applies again.
interface Step {
  what: string;
  patch: Uint8Array;
}
let steps: Step[] = [];
let undone: Step[] = [];
// How many steps the file last saved (or opened) holds; null when that state can no longer be
// reached by Undo and Redo.
let savedAt: number | null = 0;
let unsaved = false;

function startWorker(): void {
  worker = new CoreWorker();
  worker.onerror = (e) => {
    e.preventDefault();
    say(`The core stopped: ${e.message || 'it could not start'}`, true);
  };
  worker.onmessage = (e: MessageEvent<Reply>) => {
    const reply = e.data;
    const p = pending.get(reply.id);
    if (!p) return;
    if ('progress' in reply) {
      p.progress?.(reply.progress);
      return;
    }
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.result);
    else p.reject(new Error(pageWording(reply.error)));
  };
}

function call<T>(request: Record<string, unknown>, progress?: (p: Progress) => void,
  transfer: Transferable[] = []): Promise<T> {
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve, reject, progress });
    worker.postMessage({ ...request, id }, transfer);
  });
}

// What the page reads of the files a user chooses, at most. A PNG holds a picture of at most
// 4,194,304 pixels (32 MB with 16-bit RGBA channels, before compression); a language pack is a
// text file, which the core reads up to 64 MB; an import is a pack folder's PNG files.
const MAX_PNG_BYTES = 64 * 2 ** 20;
const MAX_TEXT_BYTES = 64 * 2 ** 20;
const MAX_IMPORT_BYTES = 1024 * 2 ** 20;
const IMPORT_LIMITS: ZipLimits = {
  file: MAX_PNG_BYTES, total: MAX_IMPORT_BYTES, wanted: (path) => path.endsWith('.png'),
};

// A file the user chose (what: what such a file is), refused before anything is read when it
// is larger than limit bytes.
async function readChosen(file: File, limit: number, what: string): Promise<Uint8Array> {
  if (file.size > limit) {
    throw new Error(`${file.name} is ${count(file.size)} bytes, more than the ${count(limit)} ` +
      `of ${what}`);
  }
  return new Uint8Array(await file.arrayBuffer());
}

function say(text: string, error = false): void {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
}

// Work that may take a while: after a blink, a bar with what is done ("19 of 300 pictures")
// and a Cancel button. The core cannot be interrupted, so Cancel stops its worker and starts
// a new one with the image as it was before the work (replacements made before included, since
// imageFile follows every change): the page is left as it was.
let cancelWork: (() => void) | null = null;
let busyDepth = 0;

async function busy<T>(label: string, work: (progress: (p: Progress) => void) => Promise<T>):
    Promise<T | undefined> {
  const panel = $('progress');
  const bar = panel.querySelector('progress')!;
  const text = $('progress-text');
  text.textContent = label;
  bar.removeAttribute('value');
  busyDepth++;
  const timer = setTimeout(() => (panel.hidden = false), 150);
  const progress = (p: Progress) => {
    if (p.total <= 0) return;
    bar.max = p.total;
    bar.value = Math.min(p.done, p.total);
    const pack = p.pack !== undefined ? loaded?.packs.findIndex((q) => q.index === p.pack) : -1;
    const where = pack !== undefined && pack >= 0 && loaded
      ? `pack ${pack + 1} of ${loaded.packs.length} (${oneLine(loaded.packs[pack].name)}): `
      : p.label ? `${p.label.replace(/\/$/, '')}: ` : '';
    text.textContent = `${label}: ${where}${p.done} of ${p.total} pictures`;
  };
  let cancelled = false;
  const cancel = new Promise<undefined>((resolve) => {
    cancelWork = () => {
      cancelled = true;
      restartWorker();
      resolve(undefined);
    };
  });
  try {
    return await Promise.race([work(progress), cancel]);
  } catch (e) {
    if (!cancelled) throw e;
    return undefined;
  } finally {
    clearTimeout(timer);
    if (--busyDepth === 0) {
      cancelWork = null;
      panel.hidden = true;
    }
    if (cancelled) say(`${label}: cancelled; nothing was changed.`);
  }
}

// A new worker with the image as last opened or changed; what the old one had in hand fails.
function restartWorker(): void {
  worker.terminate();
  for (const p of pending.values()) p.reject(new Error('Cancelled'));
  pending.clear();
  startWorker();
  if (imageFile) {
    call({ type: 'open', file: imageFile, name: imageName }).catch((e: Error) => {
      if (e.message !== 'Cancelled') say(`${imageName} cannot be read again: ${e.message}`, true);
    });
  }
  galleryStopped = true;
  showGalleryNote();
  // The new worker holds no comparison, nor a patch waiting to go in.
  closeCompare();
}

function download(name: string, data: Blob | Uint8Array, type = 'application/octet-stream') {
  const blob = data instanceof Blob ? data : new Blob([data as BlobPart], { type });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// Save image while the image differs from the file last saved or opened; Save patch while there
// is any change since the image was opened, saved or not: its patch holds every change since
// then. Undo and Redo say what they would act on.
function showHistory(): void {
  unsaved = savedAt !== steps.length;
  document.title = unsaved ? 'Quillrake *' : 'Quillrake';
  ($('save-image') as HTMLButtonElement).disabled = !unsaved;
  ($('save-patch') as HTMLButtonElement).disabled = steps.length === 0;
  const undo = $('undo') as HTMLButtonElement, redo = $('redo') as HTMLButtonElement;
  undo.disabled = steps.length === 0;
  undo.title = steps.length ? `Undo ${steps[steps.length - 1].what}` : 'Nothing to undo';
  redo.disabled = undone.length === 0;
  redo.title = undone.length ? `Redo ${undone[undone.length - 1].what}` : 'Nothing to redo';
}

function currentPack(): Pack | undefined {
  return loaded?.packs.find((p) => p.index === packIndex);
}

function showFacts(): void {
  if (!loaded) return;
  const facts = $('facts');
  facts.replaceChildren();
  const rows: [string, string][] = [
    ['File', imageName],
    ['Firmware', loaded.info.firmware_name],
    ['Base', loaded.info.base],
    ['Table', loaded.info.pit],
    ['Packs', String(loaded.packs.length)],
  ];
  for (const [k, v] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    facts.append(dt, dd);
  }
}

function showTabs(): void {
  const tabs = $('tabs');
  tabs.replaceChildren();
  for (const p of loaded?.packs ?? []) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.setAttribute('role', 'tab');
    tab.textContent = p.name;
    tab.id = `tab-${p.index}`;
    const selected = p.index === packIndex;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    tab.onclick = () => void selectPack(p.index);
    tab.onkeydown = (e) => {
      const packs = loaded!.packs;
      const at = packs.findIndex((q) => q.index === packIndex);
      let to = -1;
      if (e.key === 'ArrowRight') to = (at + 1) % packs.length;
      else if (e.key === 'ArrowLeft') to = (at + packs.length - 1) % packs.length;
      if (to >= 0) {
        e.preventDefault();
        void selectPack(packs[to].index);
        $(`tab-${packs[to].index}`).focus();
      }
    };
    tabs.append(tab);
  }
}

function sortedRows(pack: Pack): { row: string[]; index: number }[] {
  const rows = (pack.rows ?? []).map((row, index) => ({ row, index }));
  if (sortColumn < 0) return rows;
  const key = (r: string[]) =>
    NUMERIC.has(sortColumn) ? Number(r[sortColumn]) : r[sortColumn];
  rows.sort((a, b) => {
    const x = key(a.row), y = key(b.row);
    const c = x < y ? -1 : x > y ? 1 : a.index - b.index;
    return sortDown ? -c : c;
  });
  return rows;
}

// A pack's table shows its first rows at once and, when firstOnly, the rest once finishTable
// is called (after the first picture is shown): opening a pack of hundreds of pictures then
// waits for the layout of a screenful of rows only.
const FIRST_ROWS = 50;
let tableRest: (() => void) | null = null;

function finishTable(): void {
  const rest = tableRest;
  tableRest = null;
  rest?.();
}

function showTable(firstOnly = false): void {
  tableRest = null;
  const table = $('pictures') as HTMLTableElement;
  const head = document.createElement('tr');
  const hadFocus = table.tHead!.contains(document.activeElement);
  const buttons: HTMLButtonElement[] = [];
  COLUMNS.forEach((name, i) => {
    const th = document.createElement('th');
    th.scope = 'col';
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = name;
    b.tabIndex = i === headerStop ? 0 : -1;
    b.onclick = () => {
      sortDown = sortColumn === i ? !sortDown : false;
      sortColumn = i;
      headerStop = i;
      showTable();
    };
    b.onkeydown = (e) => {
      const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: COLUMNS.length - 1 }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      buttons[headerStop].tabIndex = -1;
      headerStop = (to + COLUMNS.length) % COLUMNS.length;
      buttons[headerStop].tabIndex = 0;
      buttons[headerStop].focus();
    };
    buttons.push(b);
    th.append(b);
    th.setAttribute('aria-sort', sortColumn !== i ? 'none' : sortDown ? 'descending' : 'ascending');
    head.append(th);
  });
  table.tHead!.replaceChildren(head);
  if (hadFocus) buttons[headerStop].focus();
  const body = table.tBodies[0];
  body.replaceChildren();
  const pack = currentPack();
  if (!pack) return;
  const rows = sortedRows(pack);
  const add = (from: number, to: number) => {
    const rowsAdded = document.createDocumentFragment();
    for (const { row, index } of rows.slice(from, to)) rowsAdded.append(tableRow(body, row, index));
    body.append(rowsAdded);
  };
  const now = firstOnly ? Math.min(FIRST_ROWS, rows.length) : rows.length;
  add(0, now);
  if (now < rows.length) tableRest = () => add(now, rows.length);
  if (table.tabIndex !== -1 && rowIndex < 0) body.firstElementChild?.setAttribute('tabindex', '0');
}

function tableRow(body: HTMLTableSectionElement, row: string[], index: number): HTMLTableRowElement {
  const tr = document.createElement('tr');
  tr.dataset.index = String(index);
  tr.tabIndex = index === rowIndex ? 0 : -1;
  tr.setAttribute('aria-selected', String(index === rowIndex));
  for (const cell of row) {
    const td = document.createElement('td');
    td.textContent = cell;
    tr.append(td);
  }
  tr.onclick = () => void selectRow(index, false);
  tr.onkeydown = (e) => {
    const sibling =
      e.key === 'ArrowDown' ? tr.nextElementSibling : e.key === 'ArrowUp' ? tr.previousElementSibling
      : e.key === 'Home' ? body.firstElementChild : e.key === 'End' ? body.lastElementChild : null;
    if (sibling instanceof HTMLTableRowElement) {
      e.preventDefault();
      void selectRow(Number(sibling.dataset.index), true);
    }
  };
  replaceOnDrop(tr, index);
  return tr;
}

// The gallery: a thumbnail per picture of the pack, in the table's order, each drawn when it
// comes into view (a few dozen at a time), so that a pack of hundreds opens at once.
const THUMB = 72;
let galleryObserver: IntersectionObserver | null = null;
let galleryQueue: number[] = [];
let galleryRunning = false;
let galleryStopped = false;
let galleryGeneration = 0;

function galleryShown(): boolean {
  return !$('gallery').hidden;
}

function showGalleryNote(): void {
  $('gallery-note').hidden = !(galleryStopped && galleryShown());
}

function showGallery(): void {
  const gallery = $('gallery');
  galleryObserver?.disconnect();
  galleryQueue = [];
  galleryStopped = false;
  galleryGeneration++;
  showGalleryNote();
  gallery.replaceChildren();
  const pack = currentPack();
  if (!pack || !galleryShown()) return;
  galleryObserver = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      galleryObserver!.unobserve(e.target);
      galleryQueue.push(Number((e.target as HTMLElement).dataset.index));
    }
    void drawThumbnails();
  }, { root: gallery, rootMargin: '150px' });
  for (const { row, index } of sortedRows(pack)) {
    const item = document.createElement('div');
    item.className = 'thumb';
    item.setAttribute('role', 'option');
    item.dataset.index = String(index);
    item.setAttribute('aria-label', `Picture ${row[0]}, ${row[1]} × ${row[2]}`);
    item.setAttribute('aria-selected', String(index === rowIndex));
    item.tabIndex = index === rowIndex ? 0 : -1;
    const frame = document.createElement('span');
    frame.className = 'frame';
    const caption = document.createElement('span');
    caption.className = 'caption';
    caption.textContent = row[0];
    item.append(frame, caption);
    item.onclick = () => void selectRow(index, true);
    item.onkeydown = (e) => galleryKey(e, item);
    replaceOnDrop(item, index);
    gallery.append(item);
    galleryObserver.observe(item);
  }
  if (rowIndex < 0) (gallery.firstElementChild as HTMLElement | null)?.setAttribute('tabindex', '0');
}

function galleryKey(e: KeyboardEvent, item: HTMLElement): void {
  const items = Array.from($('gallery').children) as HTMLElement[];
  const at = items.indexOf(item);
  const across = Math.max(1, Math.round($('gallery').clientWidth / item.offsetWidth));
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, ArrowDown: at + across, ArrowUp: at - across,
    Home: 0, End: items.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const target = items[Math.max(0, Math.min(items.length - 1, to))];
  void selectRow(Number(target.dataset.index), true);
}

async function drawThumbnails(): Promise<void> {
  if (galleryRunning || galleryStopped) return;
  galleryRunning = true;
  try {
    while (galleryQueue.length > 0 && !galleryStopped) {
      const pack = currentPack();
      if (!pack) return;
      const generation = galleryGeneration;
      const batch = galleryQueue.splice(0, 32);
      const r = await busy('Drawing thumbnails', (progress) =>
        call<{ pictures: Thumbnail[] }>({ type: 'thumbnails', pack: pack.index, side: THUMB,
          addresses: batch.map((i) => pack.rows![i][8]) }, progress));
      if (!r || generation !== galleryGeneration) continue;
      r.pictures.forEach((t, k) => drawThumbnail(batch[k], t));
    }
  } catch (e) {
    if (!galleryStopped) say((e as Error).message, true);
  } finally {
    galleryRunning = false;
  }
}

function drawThumbnail(index: number, t: Thumbnail): void {
  const frame = $('gallery').querySelector(`[data-index="${index}"] .frame`);
  if (!frame) return;
  if (!t.rgba || t.width === 0) {
    frame.textContent = '∅';
    frame.setAttribute('title', t.reason || 'Nothing to show');
    return;
  }
  const canvas = document.createElement('canvas');
  canvas.width = t.width;
  canvas.height = t.height;
  const data = new ImageData(new Uint8ClampedArray(t.rgba.buffer as ArrayBuffer, t.rgba.byteOffset,
    t.rgba.byteLength), t.width, t.height);
  canvas.getContext('2d')!.putImageData(data, 0, 0);
  const scale = Math.max(1, Math.floor(THUMB / Math.max(t.width, t.height)));
  canvas.style.width = `${t.width * scale}px`;
  canvas.style.height = `${t.height * scale}px`;
  frame.replaceChildren(canvas);
}

function setView(gallery: boolean): void {
  $('gallery').hidden = !gallery;
  $('table-wrap').hidden = gallery;
  $('view-table').setAttribute('aria-pressed', String(!gallery));
  $('view-gallery').setAttribute('aria-pressed', String(gallery));
  showGallery();
}

// Shows a pack, listed the first time it is chosen.
async function selectPack(index: number): Promise<void> {
  packIndex = index;
  rowIndex = -1;
  shownPng = null;
  showTabs();
  const pack = currentPack();
  if (pack && !pack.rows && !pack.error) {
    try {
      const r = await call<{ rows?: string[][]; error?: string }>({ type: 'list', pack: index });
      pack.rows = r.rows;
      pack.error = r.error;
    } catch (e) {
      say((e as Error).message, true);
      return;
    }
    if (packIndex !== index || currentPack() !== pack) return;
  }
  showTable(true);
  showGallery();
  const error = currentPack()?.error;
  if (error) say(`${oneLine(currentPack()!.name)}: ${pageWording(error)}`, true);
  ($('save-png') as HTMLButtonElement).disabled = true;
  ($('replace') as HTMLButtonElement).disabled = true;
  ($('picture') as HTMLImageElement).removeAttribute('src');
  $('report').textContent = '';
  if (currentPack()?.rows?.length) {
    await selectRow(0, false);
    await ($('picture') as HTMLImageElement).decode().catch(() => undefined);
  }
  finishTable();
}

async function selectRow(index: number, focus: boolean): Promise<void> {
  const pack = currentPack();
  if (!pack) return;
  rowIndex = index;
  for (const tr of Array.from(($('pictures') as HTMLTableElement).tBodies[0].rows)) {
    const on = Number(tr.dataset.index) === index;
    tr.setAttribute('aria-selected', String(on));
    tr.tabIndex = on ? 0 : -1;
    if (on && focus) tr.focus();
    if (on && focus && !galleryShown()) tr.scrollIntoView({ block: 'nearest' });
  }
  for (const item of Array.from($('gallery').children) as HTMLElement[]) {
    const on = Number(item.dataset.index) === index;
    item.setAttribute('aria-selected', String(on));
    item.tabIndex = on ? 0 : -1;
    if (on && focus && galleryShown()) {
      item.focus();
      item.scrollIntoView({ block: 'nearest' });
    }
  }
  drawSpace();
  const row = pack.rows?.[index];
  if (!row) return;
  try {
    const r = await call<{ size: string; report: string[]; png: Uint8Array }>({
      type: 'show', pack: pack.index, address: row[8] });
    if (rowIndex !== index) return;
    shownPng = r.png;
    const img = $('picture') as HTMLImageElement;
    if (img.src) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(new Blob([r.png as BlobPart], { type: 'image/png' }));
    img.alt = `Picture ${row[0]}, ${row[1]} × ${row[2]}`;
    $('report').textContent = [`Picture ${row[0]}: ${r.size}`, ...r.report].join('\n');
    ($('save-png') as HTMLButtonElement).disabled = false;
    ($('replace') as HTMLButtonElement).disabled = false;
  } catch (e) {
    say((e as Error).message, true);
  }
}

function applyZoom(): void {
  const img = $('picture') as HTMLImageElement;
  const zoom = ($('zoom') as HTMLSelectElement).value;
  const stage = $('stage');
  stage.classList.toggle('fit', zoom === 'fit');
  img.style.width = zoom === 'fit' ? '' : `${img.naturalWidth * Number(zoom)}px`;
}

function applyBackground(): void {
  const value = ($('background') as HTMLSelectElement).value;
  const stage = $('stage');
  stage.classList.toggle('checker', value === 'checker');
  stage.style.backgroundColor = value === 'checker' ? '' : value;
}

// The skip link's target: the chosen picture's row, or its thumbnail in the gallery.
function focusPictures(): void {
  const holder = galleryShown() ? $('gallery') : ($('pictures') as HTMLTableElement).tBodies[0];
  const stop = holder.querySelector<HTMLElement>('[tabindex="0"]');
  if (!stop) return;
  stop.focus();
  stop.scrollIntoView({ block: 'nearest' });
}

function useLoaded(result: Loaded, keepPack: boolean): void {
  loaded = result;
  // What was compared with the image before is of another image now.
  closeCompare();
  $('workspace').hidden = false;
  $('skip').hidden = false;
  showFacts();
  const again = keepPack && result.packs.some((p) => p.index === packIndex);
  const row = rowIndex;
  if (!again) packIndex = result.packs[0]?.index ?? 0;
  void selectPack(packIndex).then(() => {
    if (again && row >= 0 && loaded === result) void selectRow(row, false);
  });
  void showSpace();
}

// The bar above the pictures that says what is wrong with the open image as a whole (a file
// cut short), until it is dismissed or another image opens; none when text is empty.
function warn(text: string | undefined): void {
  $('warning-text').textContent = text ?? '';
  $('warning').hidden = !text;
}

async function openImage(file: File): Promise<void> {
  if (unsaved && !confirm('The changes to the open image are not saved. Open another one?')) return;
  try {
    // The worker reads the file itself; the page keeps only the handle, to start a new worker
    // after a cancel.
    const result = await busy(`Opening ${file.name}`, () =>
      call<Loaded>({ type: 'open', file, name: file.name }));
    if (!result) return;
    imageFile = file;
    imageName = file.name;
    steps = [];
    undone = [];
    savedAt = 0;
    showHistory();
    showImportResults('', []);
    useLoaded(result, false);
    warn(result.cutShort && `${file.name}: ${result.cutShort}`);
    say(`${file.name}: ${result.packs.length} packs.` +
      (result.viewOnly ? ` Its pictures cannot be changed: ${result.viewOnly}.` : ''));
  } catch (e) {
    // The core's words for what the file is, named as the user chose it.
    say(`${file.name}: ${(e as Error).message}`, true);
  }
}

async function exportZip(pack?: number): Promise<void> {
  const label = pack === undefined ? 'Exporting every pack' : 'Exporting the pack';
  try {
    const r = await busy(label, (progress) => call<{ files: FileEntry[]; skipped: string[];
      beyondTheEnd: string }>({ type: 'export', pack }, progress));
    if (!r) return;
    const stem = imageName.replace(/\.[^.]*$/, '');
    const name = pack === undefined ? `${stem}-all.zip` : `${stem}-${currentPack()!.name}.zip`;
    download(name, writeZip(r.files));
    const skipped = r.skipped.length === 0 ? ''
      : ` Skipped ${r.skipped.length} that cannot be saved: ${r.skipped.join('; ')}.`;
    // The pictures past the end of a file cut short, which the warning bar announced: one line.
    const beyond = r.beyondTheEnd ? ` Skipped ${r.beyondTheEnd}.` : '';
    const pngs = r.files.filter((f) => f.path.endsWith('.png')).length;
    say(`Exported ${pngs} PNG files into ${name}.${skipped}${beyond}`,
      r.skipped.length > 0);
  } catch (e) {
    say((e as Error).message, true);
  }
}

// choices: those of the page's choices after a refusal (the buttons of #no-fit, by value) that
// the refusal offers.
type Changed = { ok: true; json: any; patch: Uint8Array; partial?: false } & Loaded |
  { ok: false; message: string; choices: string[]; partial?: false } |
  // An import of which some pictures could not be placed, waiting for the page's answer.
  { ok: false; partial: true; json: any };

// A change made: one step to undo, named step; whatever was undone can no longer be redone.
async function afterChange(r: Changed | undefined, what: string, step: string): Promise<boolean> {
  if (!r) return false;
  if (!r.ok) return false;
  if (savedAt !== null && savedAt > steps.length) savedAt = null;
  steps.push({ what: step, patch: r.patch });
  undone = [];
  await useChanged(r);
  say(what);
  return true;
}

// The image as a change, an undo or a redo left it.
async function useChanged(r: Loaded): Promise<void> {
  const image = await call<{ bytes: Uint8Array }>({ type: 'image' });
  imageFile = new Blob([image.bytes as BlobPart]);
  showHistory();
  useLoaded(r, true);
}

// Undo takes the last change's patch back, Redo applies the last one undone again; each checks
// that the image holds what it expects before it writes anything.
async function undoRedo(redo: boolean): Promise<void> {
  const from = redo ? undone : steps;
  const step = from[from.length - 1];
  if (!step || busyDepth > 0) return;
  try {
    const r = await busy(redo ? 'Redoing' : 'Undoing', () =>
      call<Loaded>({ type: 'step', patch: step.patch, revert: !redo }));
    if (!r) return;
    from.pop();
    (redo ? steps : undone).push(step);
    await useChanged(r);
    say(`${redo ? 'Redone' : 'Undone'}: ${step.what}.`);
  } catch (e) {
    say(`${redo ? 'Redo' : 'Undo'} ${step.what}: ${(e as Error).message}`, true);
  }
}

// A PNG dropped on a row or a thumbnail replaces that picture.
function replaceOnDrop(element: HTMLElement, index: number): void {
  element.ondragover = (e) => e.preventDefault();
  element.ondrop = (e) => {
    e.preventDefault();
    e.stopPropagation();
    const file = e.dataTransfer?.files[0];
    if (file) void selectRow(index, false).then(() => replaceWith(file));
  };
}

// Whether a choice is in effect already, so that offering it again would change nothing (a
// colour count can always be chosen anew).
function taken(options: ReplaceChoices, choice: string): boolean {
  return { fit: options.fit, free: options.free, large: options.large,
    'true-colour': options.trueColour, dither: options.dither }[choice] === true;
}

// Asks how a refused picture should go in, with the buttons that the refusal offers; the
// options with the answer added, or null when the user cancels.
async function chooseAfterRefusal(text: string, choices: string[], options: ReplaceChoices):
    Promise<ReplaceChoices | null> {
  const dialog = $('no-fit') as HTMLDialogElement;
  $('no-fit-text').textContent = text;
  for (const b of Array.from(dialog.querySelectorAll('button'))) {
    b.hidden = b.value !== 'cancel' && !choices.includes(b.value);
  }
  $('no-fit-count').hidden = !choices.includes('colours');
  dialog.returnValue = '';
  dialog.showModal();
  await new Promise((resolve) => dialog.addEventListener('close', resolve, { once: true }));
  const next = { ...options };
  switch (dialog.returnValue) {
    case 'fit':
      delete next.colours;
      return { ...next, fit: true };
    case 'colours':
      delete next.fit;
      return { ...next, colours: Number(($('no-fit-colours') as HTMLInputElement).value),
        free: true };
    case 'free': return { ...next, free: true };
    case 'large': return { ...next, large: true };
    case 'true-colour': return { ...next, trueColour: true };
    case 'dither': return { ...next, dither: true };
    default: return null;
  }
}

// Replaces the chosen picture with a PNG. A refusal asks how it should go in, with the page's
// choices that it offers; each answer adds to the ones before (a palette picture above the
// pixel counter may then have too many colours, 24-bit colour may need erased space), until
// it goes in, the user cancels, or nothing more is offered.
async function replaceWith(file: File): Promise<void> {
  const pack = currentPack();
  if (!pack || rowIndex < 0) return;
  const id = pack.rows![rowIndex][0];
  let png: Uint8Array;
  try {
    png = await readChosen(file, MAX_PNG_BYTES, 'a PNG the page reads');
  } catch (e) {
    say((e as Error).message, true);
    return;
  }
  let options: ReplaceChoices = {};
  for (;;) {
    let r: Changed | undefined;
    try {
      r = await busy('Replacing', () => call<Changed>({ type: 'replace', pack: pack.index,
        picture: id, png: png.slice(), ...options }));
    } catch (e) {
      say(`${file.name}: ${(e as Error).message}`, true);
      return;
    }
    if (!r) return;
    if (r.ok) {
      await afterChange(r, `Picture ${id} replaced with ${file.name}: ${resultWords(r.json)}.`,
        `replacing picture ${id}`);
      return;
    }
    // Only an import waits for an answer about the pictures that did not fit.
    if (r.partial) return;
    const offered = r.choices.filter((c) => !taken(options, c));
    if (offered.length === 0) {
      say(`${file.name}: ${pageWording(r.message)}`, true);
      return;
    }
    const chosen = await chooseAfterRefusal(pageWording(r.message), offered, options);
    if (!chosen) {
      say('Replacing cancelled.');
      return;
    }
    options = chosen;
  }
}

// What a replacement wrote: its colours, its quality and PSNR, where it went, and the pictures
// that look different now (an import's result names no address).
function resultWords(json: {
  colours: number | null; quality: number; psnr: number | null; moved: boolean; address?: string;
  side_effects?: { pack: number; id: string; pixels: number }[];
}): string {
  const colours = json.colours === null ? '24-bit colour'
    : `${count(json.colours)} ${json.colours === 1 ? 'colour' : 'colours'}`;
  const quality = json.psnr === null ? `quality ${json.quality} (exact)`
    : `quality ${json.quality} (${json.psnr.toFixed(1)} dB)`;
  let words = `${colours}, ${quality}, ${!json.moved ? 'in its place'
    : json.address ? `moved to ${json.address}` : 'moved to erased space'}`;
  for (const e of json.side_effects ?? []) {
    words += `; picture ${e.id} of pack ${e.pack} looks different now (${count(e.pixels)} pixels)`;
  }
  return words;
}

// What an import left to do, for the question whether the rest goes in: a line per picture.
function toDo(json: ImportJson): string {
  return (json.refused ?? [])
    .map((r) => `${r.file}: ${pageWording(r.reason)}${r.advice ? `; ${pageWording(r.advice)}` : ''}`)
    .join('\n');
}

interface ImportJson {
  replaced?: { pack: number; id: string; moved: boolean; colours: number | null; quality: number;
    psnr: number | null }[];
  refused?: { file: string; reason: string; advice: string }[];
  conflicts?: { file: string }[];
  changed_in_image?: string[];
  skipped?: string[];
  side_effects?: { pack: number; id: string; pixels: number }[];
}

// One line of the import's results: what became of a picture (or a file), which one, and why.
interface ResultLine {
  outcome: 'Not placed' | 'Replaced' | 'Kept' | 'Looks different' | 'Skipped' | '';
  what: string;
  detail: string;
}

function packWords(pack: number): string {
  const name = loaded?.packs.find((p) => p.index === pack)?.name;
  return name === undefined ? `pack ${pack}` : `pack ${pack} (${oneLine(name)})`;
}

function importLines(json: ImportJson): ResultLine[] {
  const lines: ResultLine[] = [];
  for (const r of json.refused ?? []) {
    lines.push({ outcome: 'Not placed', what: r.file,
      detail: `${pageWording(r.reason)}${r.advice ? `; ${pageWording(r.advice)}` : ''}` });
  }
  for (const r of json.replaced ?? []) {
    lines.push({ outcome: 'Replaced', what: `Picture ${r.id} of ${packWords(r.pack)}`,
      detail: resultWords(r) });
  }
  for (const c of json.conflicts ?? []) {
    lines.push({ outcome: 'Kept', what: c.file, detail:
      'the picture changed in this image since the export and its PNG was edited too; kept as it is here' });
  }
  for (const f of json.changed_in_image ?? []) {
    lines.push({ outcome: 'Kept', what: f,
      detail: 'the picture changed in this image since the export; kept as it is here' });
  }
  for (const e of json.side_effects ?? []) {
    lines.push({ outcome: 'Looks different', what: `Picture ${e.id} of ${packWords(e.pack)}`,
      detail: `${count(e.pixels)} ${e.pixels === 1 ? 'pixel' : 'pixels'} changed` });
  }
  for (const f of json.skipped ?? []) {
    lines.push({ outcome: 'Skipped', what: f, detail: 'names no picture of this image' });
  }
  return lines;
}

// A refused import's message: its first lines say what happened, and each indented line is a
// picture's own (a file, then why).
function messageLines(message: string): { heading: string; lines: ResultLine[] } {
  const heading: string[] = [];
  const lines: ResultLine[] = [];
  for (const line of pageWording(message).split('\n')) {
    if (/^\s/.test(line) && line.trim() !== '') {
      const text = line.trim();
      const colon = text.indexOf(': ');
      lines.push(colon > 0
        ? { outcome: '', what: text.slice(0, colon), detail: text.slice(colon + 2) }
        : { outcome: '', what: '', detail: text });
    } else if (line.trim() !== '') {
      heading.push(line.trim());
    }
  }
  return { heading: heading.join(' '), lines };
}

// The results of the last import below the status line, a line per picture, until the next
// import, another image or Close.
function showImportResults(source: string, lines: ResultLine[]): void {
  const panel = $('import-results');
  panel.hidden = lines.length === 0;
  $('import-results-title').textContent = `Import of ${source}`;
  const list = $('import-results-list');
  list.replaceChildren();
  for (const line of lines) {
    const li = document.createElement('li');
    if (line.outcome) {
      const outcome = document.createElement('span');
      outcome.className = `outcome ${line.outcome.toLowerCase().replace(/ /g, '-')}`;
      outcome.textContent = line.outcome;
      li.append(outcome, ' ');
    }
    if (line.what) {
      const what = document.createElement('span');
      what.className = 'what';
      what.textContent = line.what;
      li.append(what, line.detail ? ': ' : '');
    }
    li.append(line.detail);
    list.append(li);
  }
}

async function importFiles(files: FileEntry[], source: string): Promise<void> {
  showImportResults(source, []);
  try {
    const r = await busy('Importing', (progress) =>
      call<Changed>({ type: 'import', files }, progress));
    if (!r) return;
    if (!r.ok && !r.partial) {
      const { heading, lines } = messageLines(r.message);
      say(heading, true);
      showImportResults(source, lines);
      return;
    }
    const json = r.json as ImportJson;
    const placed = json.replaced?.length ?? 0;
    const left = json.refused?.length ?? 0;
    let done: Changed = r;
    if (r.partial) {
      const question = placed === 1
        ? `1 of ${placed + left} edited pictures fits. Import it and list the rest?`
        : `${placed} of ${placed + left} edited pictures fit. Import the ${placed} that fit and list the rest?`;
      const go = confirm(`${question}\n\nLeft to do:\n${toDo(json)}`);
      if (!go) {
        await call({ type: 'discard-import' });
        say('Nothing imported.');
        return;
      }
      done = await call<Changed>({ type: 'commit-import' });
    }
    const kept = (json.changed_in_image?.length ?? 0) + (json.conflicts?.length ?? 0);
    const effects = json.side_effects?.length ?? 0;
    const parts = [`${count(placed)} ${placed === 1 ? 'picture' : 'pictures'} replaced`];
    if (left) parts.push(`${count(left)} not placed`);
    if (kept) parts.push(`${count(kept)} kept as ${kept === 1 ? 'it is' : 'they are'} here`);
    if (effects) parts.push(`${count(effects)} other ${effects === 1 ? 'picture looks' : 'pictures look'} different`);
    if (await afterChange(done, `Imported: ${parts.join(', ')}. Each picture is listed below.`,
      `the import of ${source}`)) {
      showImportResults(source, importLines(json));
    }
  } catch (e) {
    say((e as Error).message, true);
  }
}

// The menu tree: the image's main menu with the language pack's names, a tree that opens and
// closes by mouse or keyboard (arrows, Home, End, Enter); a chosen item's details beside it.
function showMenuTree(root: MenuNode, langpack: string): void {
  const tree = $('menu-tree');
  tree.replaceChildren();
  $('menu-details').textContent = '';
  const add = (node: MenuNode, into: HTMLElement, level: number): void => {
    const li = document.createElement('li');
    li.setAttribute('role', 'treeitem');
    li.setAttribute('aria-level', String(level));
    li.tabIndex = -1;
    const label = document.createElement('span');
    label.className = 'node';
    label.textContent = node.name === '' ? '(no name)' : node.name;
    li.append(label);
    if (node.children.length > 0) {
      li.setAttribute('aria-expanded', String(level === 1));
      const group = document.createElement('ul');
      group.setAttribute('role', 'group');
      for (const c of node.children) add(c, group, level + 1);
      li.append(group);
    }
    li.onclick = (e) => {
      e.stopPropagation();
      if (e.target === label && li.hasAttribute('aria-expanded')) toggle(li);
      chooseItem(li, node);
    };
    li.onkeydown = (e) => menuKey(e, li);
    into.append(li);
  };
  add(root, tree, 1);
  const first = tree.firstElementChild as HTMLElement;
  first.tabIndex = 0;
  say(`Menu tree with the names of ${langpack}: ${countNodes(root) - 1} items.`);
}

function countNodes(n: MenuNode): number {
  return 1 + n.children.reduce((sum, c) => sum + countNodes(c), 0);
}

function toggle(li: HTMLElement, open?: boolean): void {
  const now = li.getAttribute('aria-expanded') === 'true';
  li.setAttribute('aria-expanded', String(open ?? !now));
}

function chooseItem(li: HTMLElement, node: MenuNode): void {
  for (const other of Array.from($('menu-tree').querySelectorAll('[role=treeitem]')) as HTMLElement[]) {
    other.tabIndex = -1;
    other.removeAttribute('aria-selected');
  }
  li.tabIndex = 0;
  li.setAttribute('aria-selected', 'true');
  li.focus();
  // The root stands for no record: the details stay as they were.
  if (node.details) $('menu-details').textContent = node.details.join('\n');
}

// The items a user can see now, in order: those whose every ancestor is open.
function visibleItems(): HTMLElement[] {
  return (Array.from($('menu-tree').querySelectorAll('[role=treeitem]')) as HTMLElement[])
    .filter((li) => {
      for (let p = li.parentElement?.closest('[role=treeitem]'); p; p = p.parentElement?.closest('[role=treeitem]')) {
        if (p.getAttribute('aria-expanded') !== 'true') return false;
      }
      return true;
    });
}

function menuKey(e: KeyboardEvent, li: HTMLElement): void {
  const items = visibleItems();
  const at = items.indexOf(li);
  const expandable = li.hasAttribute('aria-expanded');
  const open = li.getAttribute('aria-expanded') === 'true';
  let to: HTMLElement | undefined;
  switch (e.key) {
    case 'ArrowDown': to = items[at + 1]; break;
    case 'ArrowUp': to = items[at - 1]; break;
    case 'Home': to = items[0]; break;
    case 'End': to = items[items.length - 1]; break;
    case 'ArrowRight':
      if (expandable && !open) toggle(li, true);
      else if (open) to = li.querySelector('[role=treeitem]') as HTMLElement;
      break;
    case 'ArrowLeft':
      if (open) toggle(li, false);
      else to = li.parentElement?.closest('[role=treeitem]') as HTMLElement | undefined;
      break;
    case 'Enter': case ' ':
      if (expandable) toggle(li);
      break;
    default: return;
  }
  e.preventDefault();
  e.stopPropagation();
  if (to) to.click();
}

function wire(): void {
  $('skip').onclick = (e) => {
    e.preventDefault();
    focusPictures();
  };
  $('open').onclick = () => $('open-file').click();
  $('open-file').onchange = (e) => {
    const input = e.target as HTMLInputElement;
    if (input.files?.[0]) void openImage(input.files[0]);
    input.value = '';
  };
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    const file = e.dataTransfer?.files[0];
    if (file) void openImage(file);
  });
  $('save-png').onclick = () => {
    const pack = currentPack();
    if (shownPng && pack?.rows) download(`${pack.rows[rowIndex][0]}.png`, shownPng, 'image/png');
  };
  $('export-pack').onclick = () => void exportZip(packIndex);
  $('export-all').onclick = () => void exportZip(undefined);
  $('replace').onclick = () => $('replace-file').click();
  $('replace-file').onchange = (e) => {
    const input = e.target as HTMLInputElement;
    if (input.files?.[0]) void replaceWith(input.files[0]);
    input.value = '';
  };
  $('stage').ondragover = (e) => e.preventDefault();
  $('stage').ondrop = (e) => {
    e.preventDefault();
    e.stopPropagation();
    const file = e.dataTransfer?.files[0];
    if (file) void replaceWith(file);
  };
  $('save-image').onclick = async () => {
    const r = await call<{ bytes: Uint8Array }>({ type: 'image' });
    download(imageName, r.bytes);
    savedAt = steps.length;
    showHistory();
  };
  $('save-patch').onclick = async () => {
    try {
      const r = await call<{ bytes: Uint8Array }>({
        type: 'merged-patch', patches: steps.map((s) => s.patch) });
      download(imageName.replace(/\.[^.]*$/, '') + '.vkp', r.bytes);
    } catch (e) {
      say(`The patch cannot be saved: ${(e as Error).message}`, true);
    }
  };
  $('undo').onclick = () => void undoRedo(false);
  $('redo').onclick = () => void undoRedo(true);
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || !loaded) return;
    const target = e.target as HTMLElement;
    if (target.closest('input, textarea, select, dialog[open]')) return;
    const key = e.key.toLowerCase();
    if (key === 'z' || key === 'y') {
      e.preventDefault();
      void undoRedo(key === 'y' || e.shiftKey);
    }
  });
  wireChanges();
  $('import').onclick = () => $('import-file').click();
  $('import-file').onchange = async (e) => {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      await importFiles(await readZip(
        await readChosen(file, MAX_IMPORT_BYTES, 'an archive the page imports'), IMPORT_LIMITS),
      file.name);
    } catch (x) {
      say(`${file.name}: ${(x as Error).message}`, true);
    }
  };
  $('import-folder-button').onclick = () => $('import-folder').click();
  $('import-folder').onchange = async (e) => {
    const input = e.target as HTMLInputElement;
    const chosen = Array.from(input.files ?? []);
    input.value = '';
    const files: FileEntry[] = [];
    let total = 0;
    try {
      for (const f of chosen) {
        // Paths below the chosen folder, as the export lays them out; its PNG files alone count.
        const path = f.webkitRelativePath.split('/').slice(1).join('/');
        if (!IMPORT_LIMITS.wanted(path)) continue;
        total += f.size;
        if (total > MAX_IMPORT_BYTES) {
          throw new Error(`The folder's PNG files are more than ${count(MAX_IMPORT_BYTES)} bytes`);
        }
        files.push({ path, bytes: await readChosen(f, MAX_PNG_BYTES, 'a PNG the page reads') });
      }
    } catch (x) {
      say((x as Error).message, true);
      return;
    }
    const folder = chosen[0]?.webkitRelativePath.split('/')[0] ?? 'the folder';
    if (files.length) await importFiles(files, folder);
    else if (chosen.length) say('The chosen folder holds no PNG files to import.', true);
  };
  $('cancel').onclick = () => cancelWork?.();
  $('import-results-close').onclick = () => ($('import-results').hidden = true);
  $('warning-close').onclick = () => warn(undefined);
  $('view-table').onclick = () => setView(false);
  $('view-gallery').onclick = () => setView(true);
  $('gallery-resume').onclick = () => {
    galleryStopped = false;
    showGallery();
  };
  $('zoom').onchange = applyZoom;
  ($('picture') as HTMLImageElement).onload = applyZoom;
  $('background').onchange = applyBackground;
  $('menu').onclick = () => $('menu-file').click();
  $('menu-file').onchange = async (e) => {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      const r = await call<{ tree: MenuNode }>({ type: 'menu',
        langpack: await readChosen(file, MAX_TEXT_BYTES, 'a language pack') });
      showMenuTree(r.tree, file.name);
    } catch (x) {
      say((x as Error).message, true);
    }
  };
  $('vkp').onclick = async () => {
    try {
      const r = await call<{ text: string }>({ type: 'vkp',
        text: ($('vkp-in') as HTMLTextAreaElement).value });
      $('vkp-out').textContent = r.text;
    } catch (x) {
      say((x as Error).message, true);
    }
  };
  window.addEventListener('beforeunload', (e) => {
    if (unsaved) e.preventDefault();
  });
}

// ---- Seeing what a change does: another image compared, a patch before it goes in, the space.

const KIND_WORDS: Record<PictureSide['kind'], string> = {
  'mono': 'mono bitmap', 'true-colour': '24-bit colour', 'rle': 'run-length palette',
  'packed': 'bit-packed palette',
};
type Difference = Comparison['pictures'][number];

// What the compare panel shows: another image against this one, or a patch before it goes in.
let shown: {
  comparison: Comparison;
  of: Loaded; // the image compared, to go to its pictures
  other: string; // the other side's name
  selected: number;
  patch?: { name: string; text: Uint8Array; revert: boolean };
} | null = null;
const PREVIEW = 160;

function plural(n: number, one: string, many: string): string {
  return `${count(n)} ${n === 1 ? one : many}`;
}

// "a", or "a → b" when the sides differ; one side alone where the other is missing.
function sides(d: Difference, text: (s: PictureSide) => string): string {
  if (d.before && d.after) {
    const a = text(d.before), b = text(d.after);
    return a === b ? a : `${a} → ${b}`;
  }
  return text((d.before ?? d.after)!);
}

function changeWords(d: Difference): string {
  if (d.change !== 'changed') return d.change;
  const what: string[] = [];
  if (d.pixels > 0) what.push('pixels');
  if (d.moved) what.push('moved');
  if (what.length === 0) what.push('bytes');
  return what.join(', ');
}

// Kept on one line: a narrow column breaks at the arrow between two sizes.
function sizeWords(s: PictureSide): string {
  return `${s.width}\u00a0×\u00a0${s.height}`;
}

function sideWords(which: string, s: PictureSide): string {
  return `${which}: ${sizeWords(s)}, ${KIND_WORDS[s.kind]} at ${s.address}, ` +
    plural(s.bytes, 'byte', 'bytes');
}

function closeCompare(): void {
  if (!shown) return;
  const patch = shown.patch;
  shown = null;
  $('compare-panel').hidden = true;
  $('before').replaceChildren();
  $('after').replaceChildren();
  if (patch) void call({ type: 'discard-patch' }).catch(() => undefined);
  else void call({ type: 'close-compare' }).catch(() => undefined);
}

// Fills the compare panel: a summary, the pictures that differ (the first one chosen), and the
// byte ranges outside pictures.
function showComparison(title: string, summary: string, c: Comparison): void {
  const panel = $('compare-panel');
  panel.hidden = false;
  $('compare-title').textContent = title;
  $('compare-summary').textContent = summary;
  $('mismatch-wrap').hidden = true;
  $('compare-body').hidden = c.pictures.length === 0;
  const body = ($('compare-list') as HTMLTableElement).tBodies[0];
  body.replaceChildren();
  c.pictures.forEach((d, k) => {
    const tr = document.createElement('tr');
    tr.dataset.index = String(k);
    tr.tabIndex = k === 0 ? 0 : -1;
    const id = d.occurrence > 0 ? `${d.id} (${d.occurrence + 1})` : d.id;
    for (const cell of [oneLine(d.pack_name), id, changeWords(d),
      d.change === 'changed' ? count(d.pixels) : '', sides(d, sizeWords),
      sides(d, (s) => KIND_WORDS[s.kind]), sides(d, (s) => s.address)]) {
      const td = document.createElement('td');
      td.textContent = cell;
      tr.append(td);
    }
    tr.onclick = () => void chooseDifference(k, false);
    tr.ondblclick = () => void goToDifference();
    tr.onkeydown = (e) => {
      const to = { ArrowDown: k + 1, ArrowUp: k - 1, Home: 0, End: c.pictures.length - 1 }[e.key];
      if (e.key === 'Enter') {
        e.preventDefault();
        void goToDifference();
      } else if (to !== undefined && to >= 0 && to < c.pictures.length) {
        e.preventDefault();
        void chooseDifference(to, true);
      }
    };
    body.append(tr);
  });
  const other = $('compare-other');
  other.replaceChildren();
  for (const r of c.other) {
    const li = document.createElement('li');
    // The core's "other bytes" are those no known structure claims: code and data.
    const where = r.where === 'other bytes' ? 'code or data no known structure claims' : r.where;
    li.textContent = `${r.address} to ${r.last}: ${plural(r.bytes, 'byte differs', 'bytes differ')} ` +
      `in ${where}`;
    other.append(li);
  }
  if (c.other.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'No byte outside pictures differs.';
    other.append(li);
  }
  $('compare-other-title').hidden = false;
  other.hidden = false;
  if (c.pictures.length) void chooseDifference(0, false);
  panel.scrollIntoView({ block: 'nearest' });
}

async function chooseDifference(k: number, focus: boolean): Promise<void> {
  if (!shown) return;
  const now = shown;
  now.selected = k;
  for (const tr of Array.from(($('compare-list') as HTMLTableElement).tBodies[0].rows)) {
    const on = Number(tr.dataset.index) === k;
    tr.setAttribute('aria-selected', String(on));
    tr.tabIndex = on ? 0 : -1;
    if (on && focus) {
      tr.focus();
      tr.scrollIntoView({ block: 'nearest' });
    }
  }
  const d = now.comparison.pictures[k];
  const lines: string[] = [];
  const after = !now.patch ? 'There' : now.patch.revert ? 'Taken back' : 'With the patch';
  if (d.before) lines.push(sideWords(now.patch ? 'Now' : 'Here', d.before));
  if (d.after) lines.push(sideWords(after, d.after));
  if (d.change === 'changed') lines.push(plural(d.pixels, 'pixel differs', 'pixels differ'));
  $('compare-detail').textContent = `Picture ${d.id} of ${oneLine(d.pack_name)}. ${lines.join('; ')}.`;
  ($('compare-go') as HTMLButtonElement).disabled = !d.before;
  // Decoded as the row is chosen; a side without the picture says so.
  for (const [side, holder] of [[0, $('before')], [1, $('after')]] as const) {
    const s = side === 0 ? d.before : d.after;
    holder.replaceChildren();
    if (!s) {
      holder.textContent = side === 0 ? 'Not here' : now.patch ? 'Gone' : 'Not there';
      continue;
    }
    try {
      const t = await call<Thumbnail>({ type: 'compare-picture', index: k, side });
      if (shown !== now || now.selected !== k) return;
      if (!t.rgba || t.width === 0) {
        holder.textContent = 'Nothing to show';
        continue;
      }
      const canvas = pictureCanvas(t, PREVIEW);
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', `Picture ${d.id} ${side === 0 ? 'here' : now.patch
        ? 'after the patch' : `in ${now.other}`}, ${t.width} × ${t.height}`);
      holder.replaceChildren(canvas);
    } catch (e) {
      holder.textContent = (e as Error).message;
    }
  }
}

// The chosen difference's picture in the pack's table, when the image compared is still open.
async function goToDifference(): Promise<void> {
  const d = shown?.comparison.pictures[shown.selected];
  if (!shown || !d?.before) return;
  if (shown.of !== loaded) {
    say('The image has changed since the comparison: compare again to go to its pictures.', true);
    return;
  }
  if (packIndex !== d.pack) await selectPack(d.pack);
  await selectRow(d.before.index, true);
  if (galleryShown()) return;
  document.querySelector<HTMLElement>('#pictures tbody tr[aria-selected="true"]')?.focus();
}

async function compareWith(file: File): Promise<void> {
  if (!loaded) return;
  closeCompare();
  try {
    const c = await busy(`Comparing with ${file.name}`, () =>
      call<Comparison>({ type: 'compare', file, name: file.name }));
    if (!c) return;
    shown = { comparison: c, of: loaded, other: file.name, selected: 0 };
    $('before-caption').textContent = 'This image';
    $('after-caption').textContent = file.name;
    let summary = c.equal ? `This image and ${file.name} are the same.`
      : `${file.name} against this image: ${plural(c.pictures.length, 'picture differs',
        'pictures differ')}; ${plural(c.other_bytes, 'byte outside pictures differs',
        'bytes outside pictures differ')}.`;
    if (!c.same_table) {
      summary += ' The pack tables differ: the pictures of the packs both images have are compared.';
      const names = (packs: string[]) => packs.map((p) => `“${oneLine(p)}”`).join(', ');
      if (c.packs_only_in_a.length) summary += ` Only here: ${names(c.packs_only_in_a)}.`;
      if (c.packs_only_in_b.length) summary += ` Only in ${file.name}: ${names(c.packs_only_in_b)}.`;
    }
    if (!c.same_base) summary += ' The images start at different addresses.';
    if (c.size_a !== c.size_b) {
      summary += ` The files differ in size: ${plural(c.size_a, 'byte', 'bytes')} here, ` +
        `${plural(c.size_b, 'byte', 'bytes')} there.`;
    }
    ($('patch-commit') as HTMLButtonElement).hidden = true;
    ($('patch-direction') as HTMLButtonElement).hidden = true;
    $('compare-close').textContent = 'Close';
    showComparison(`Compare with ${file.name}`, summary, c);
    say(c.equal ? `This image and ${file.name} are the same.`
      : `Compared with ${file.name}: ${plural(c.pictures.length, 'picture differs',
        'pictures differ')}.`);
  } catch (e) {
    say(`${file.name}: ${(e as Error).message}`, true);
  }
}

// A patch checked against the open image and, when every line finds what it expects, applied
// to a copy that is shown against the image until the user applies it or cancels.
async function previewPatch(name: string, text: Uint8Array, revert: boolean): Promise<void> {
  if (!loaded) return;
  closeCompare();
  const verb = revert ? 'Take back' : 'Apply';
  try {
    const r = await busy(`Checking ${name}`, () => call<{ ok: true; comparison: Comparison } |
      { ok: false; check: PatchCheck }>({ type: 'patch', text: text.slice(), name, revert }));
    if (!r) return;
    const patch = { name, text, revert };
    const direction = $('patch-direction') as HTMLButtonElement;
    direction.hidden = false;
    direction.textContent = revert ? 'Apply it instead' : 'Take it back instead';
    $('compare-close').textContent = 'Cancel';
    if (!r.ok) {
      showMismatch(name, r.check, revert);
      shown = { comparison: { pictures: [], other: [] } as unknown as Comparison, of: loaded,
        other: name, selected: 0, patch };
      return;
    }
    const c = r.comparison;
    shown = { comparison: c, of: loaded, other: name, selected: 0, patch };
    $('before-caption').textContent = 'Now';
    $('after-caption').textContent = revert ? 'Taken back' : 'With the patch';
    const commit = $('patch-commit') as HTMLButtonElement;
    commit.hidden = false;
    commit.textContent = `${verb} patch`;
    const changes = c.pictures.length === 0 && c.other_bytes === 0 ? 'changes no byte'
      : `changes ${plural(c.pictures.length, 'picture', 'pictures')} and ` +
        `${plural(c.other_bytes, 'byte', 'bytes')} outside pictures`;
    showComparison(`${verb} patch ${name}`, `${revert ? 'Taking back' : 'Applying'} ${name} ` +
      `${changes}. Nothing changes until you press “${verb} patch”; Undo takes it back.`, c);
    say(`${name}: every line finds the bytes it expects.`);
  } catch (e) {
    say(`${name}: ${(e as Error).message}`, true);
  }
}

// A patch refused: why, and the first lines that find other bytes than they expect.
function showMismatch(name: string, check: PatchCheck, revert: boolean): void {
  $('compare-panel').hidden = false;
  $('compare-body').hidden = true;
  $('compare-other-title').hidden = true;
  $('compare-other').hidden = true;
  ($('patch-commit') as HTMLButtonElement).hidden = true;
  $('compare-close').textContent = 'Close';
  $('compare-title').textContent = `${name} does not match this image`;
  const all = check.mismatch_count === check.lines;
  let text: string;
  if (all && check.written_already === check.lines) {
    text = revert ? `${name} is not applied to this image: every line finds its old bytes.`
      : `${name} is applied to this image already: every line finds its new bytes.`;
  } else {
    const n = check.mismatch_count;
    text = `${count(n)} of ${plural(check.lines, 'line', 'lines')} ${n === 1 ? 'finds' : 'find'} ` +
      `other bytes than the ${revert ? 'new' : 'old'} bytes ${n === 1 ? 'it names' : 'they name'}.`;
  }
  text += ' Nothing was changed.';
  if (check.mismatches.length < check.mismatch_count) {
    text += ` The first ${check.mismatches.length} are listed.`;
  }
  $('compare-summary').textContent = text;
  const body = ($('mismatches') as HTMLTableElement).tBodies[0];
  body.replaceChildren();
  for (const m of check.mismatches) {
    const tr = document.createElement('tr');
    for (const cell of [String(m.line), m.address, m.expected, m.found]) {
      const td = document.createElement('td');
      td.textContent = cell;
      tr.append(td);
    }
    body.append(tr);
  }
  $('mismatch-wrap').hidden = false;
  say(`${name} does not match this image: ${text}`, true);
}

async function commitPatch(): Promise<void> {
  const patch = shown?.patch;
  if (!shown || !patch || shown.of !== loaded) return;
  const c = shown.comparison;
  try {
    const r = await busy(patch.revert ? 'Taking the patch back' : 'Applying the patch', () =>
      call<Changed>({ type: 'commit-patch' }));
    if (!r?.ok) return;
    shown = null;
    $('compare-panel').hidden = true;
    const what = `${patch.revert ? 'Took back' : 'Applied'} ${patch.name}: ` +
      `${plural(c.pictures.length, 'picture', 'pictures')} and ` +
      `${plural(c.other_bytes, 'byte', 'bytes')} outside pictures changed. Undo takes it back.`;
    await afterChange(r, what, `${patch.revert ? 'taking back' : 'applying'} ${patch.name}`);
  } catch (e) {
    say(`${patch.name}: ${(e as Error).message}`, true);
  }
}

// ---- Space: where everything lies in the flash.
let space: Strip | null = null;
let spaceOf: Loaded | null = null;
let spaceCursor = -1;

function spaceShown(): boolean {
  return !$('space').hidden;
}

// The chosen picture's bytes (its image data, as the table gives them), from the base.
function chosenSpan(): [number, number] | null {
  const row = currentPack()?.rows?.[rowIndex];
  if (!space || !row) return null;
  const start = parseInt(row[6], 16) - parseInt(space.map.base, 16);
  const size = parseInt(row[7], 16);
  return Number.isFinite(start) && Number.isFinite(size) && start >= 0 ? [start, start + size] : null;
}

function drawSpace(): void {
  if (!space || !spaceShown()) return;
  const canvas = $('space-strip') as HTMLCanvasElement;
  drawStrip(canvas, space, chosenSpan(), spaceCursor);
  const row = currentPack()?.rows?.[rowIndex];
  const span = chosenSpan();
  $('space-selection').textContent = row && span
    ? `Picture ${row[0]}: ${plural(span[1] - span[0], 'byte', 'bytes')} at ${row[6]} (outlined in yellow).`
    : 'Click the pictures of a pack to choose one.';
}

function regionWords(k: number): string {
  const m = space!.map, r = m.regions[k];
  const base = parseInt(m.base, 16);
  const last = (base + space!.starts[k] + r.bytes - 1).toString(16).toUpperCase().padStart(8, '0');
  const kind = KINDS[r.kind]?.name ?? r.kind;
  const what = r.kind === 'pictures'
    ? `pictures of ${packWords(r.pack!)}: ${plural(r.pictures ?? 0, 'picture', 'pictures')}`
    : r.what ? `${kind}: ${oneLine(r.what)}` : kind;
  return `${r.address} to ${last}, ${plural(r.bytes, 'byte', 'bytes')}: ${what}`;
}

function setSpaceCursor(k: number): void {
  if (!space || k < 0 || k >= space.map.regions.length) return;
  spaceCursor = k;
  const canvas = $('space-strip');
  canvas.setAttribute('aria-valuenow', String(space.starts[k]));
  canvas.setAttribute('aria-valuetext', regionWords(k));
  $('space-at').textContent = regionWords(k);
  drawSpace();
}

async function showSpace(): Promise<void> {
  if (!loaded || !spaceShown()) return;
  if (spaceOf !== loaded) {
    const of = loaded;
    try {
      const map = await call<FlashMap>({ type: 'map' });
      if (loaded !== of) return;
      space = strip(map);
      spaceOf = of;
      spaceCursor = -1;
    } catch (e) {
      say(`No map of the image: ${(e as Error).message}`, true);
      return;
    }
    const m = space.map;
    const canvas = $('space-strip');
    canvas.setAttribute('aria-valuemax', String(m.size));
    $('space-summary').textContent = `${imageName}: ${plural(m.size, 'byte', 'bytes')} from ` +
      `${m.base}, one row per ${plural(space.perRow, 'byte', 'bytes')}.`;
    const legend = ($('space-legend') as HTMLTableElement).tBodies[0];
    legend.replaceChildren();
    for (const [kind, bytes] of Object.entries(m.totals)) {
      if (bytes === 0) continue;
      const tr = document.createElement('tr');
      const name = document.createElement('td');
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = KINDS[kind]?.colour ?? '#000000';
      name.append(swatch, KINDS[kind]?.name ?? kind);
      const n = document.createElement('td');
      n.textContent = count(bytes);
      const share = document.createElement('td');
      share.textContent = `${(100 * bytes / Math.max(1, m.size)).toFixed(1)}%`;
      tr.append(name, n, share);
      legend.append(tr);
    }
    const erased = ($('space-erased') as HTMLTableElement).tBodies[0];
    erased.replaceChildren();
    for (const r of m.largest_erased) {
      const tr = document.createElement('tr');
      for (const cell of [r.address, count(r.bytes)]) {
        const td = document.createElement('td');
        td.textContent = cell;
        tr.append(td);
      }
      erased.append(tr);
    }
    if (m.largest_erased.length === 0) {
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = 2;
      td.textContent = 'No erased run placement could use.';
      tr.append(td);
      erased.append(tr);
    }
    canvas.setAttribute('aria-valuetext', 'Use the arrow keys to go from one part to the next');
    $('space-at').textContent = '';
  }
  drawSpace();
}

// Chooses the picture whose bytes hold offset (from the base), in the pack that region k holds.
async function pickInSpace(k: number, offset: number): Promise<void> {
  if (!space) return;
  const r = space.map.regions[k];
  const address = parseInt(space.map.base, 16) + offset;
  const hex = address.toString(16).toUpperCase().padStart(8, '0');
  if (r.kind !== 'pictures' || r.pack === undefined) {
    say(`No picture lies at ${hex}: ${KINDS[r.kind]?.name ?? r.kind}.`);
    return;
  }
  if (packIndex !== r.pack) await selectPack(r.pack);
  const rows = currentPack()?.rows ?? [];
  const within = (row: string[], at: number, size: number) => address >= at && address < at + size;
  const index = rows.findIndex((row) => within(row, parseInt(row[6], 16), parseInt(row[7], 16)) ||
    within(row, Number(row[8]), Number(row[9])));
  if (index < 0) {
    say(`No picture lies at ${hex}.`);
    return;
  }
  await selectRow(index, false);
  say(`Picture ${rows[index][0]} of ${packWords(r.pack)} lies at ${hex}.`);
}

function wireChanges(): void {
  $('compare').onclick = () => $('compare-file').click();
  $('compare-file').onchange = (e) => {
    const input = e.target as HTMLInputElement;
    if (input.files?.[0]) void compareWith(input.files[0]);
    input.value = '';
  };
  $('apply-patch').onclick = () => $('patch-file').click();
  $('patch-file').onchange = async (e) => {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    try {
      await previewPatch(file.name, await readChosen(file, MAX_TEXT_BYTES, 'a patch text'), false);
    } catch (x) {
      say((x as Error).message, true);
    }
  };
  $('patch-direction').onclick = () => {
    const patch = shown?.patch;
    if (patch) void previewPatch(patch.name, patch.text, !patch.revert);
  };
  $('patch-commit').onclick = () => void commitPatch();
  $('compare-go').onclick = () => void goToDifference();
  $('compare-close').onclick = () => {
    const patch = shown?.patch;
    closeCompare();
    if (patch) say(`${patch.name} was not ${patch.revert ? 'taken back' : 'applied'}.`);
  };
  $('space-toggle').onclick = () => {
    const on = !spaceShown();
    $('space').hidden = !on;
    $('space-toggle').setAttribute('aria-pressed', String(on));
    void showSpace();
  };
  const canvas = $('space-strip') as HTMLCanvasElement;
  canvas.onclick = (e) => {
    if (!space) return;
    const box = canvas.getBoundingClientRect();
    const offset = offsetAt(space, box.width, e.clientX - box.left, e.clientY - box.top);
    const k = offset < 0 ? -1 : regionAt(space, offset);
    if (k < 0) return;
    setSpaceCursor(k);
    void pickInSpace(k, offset);
  };
  canvas.onkeydown = (e) => {
    if (!space) return;
    const last = space.map.regions.length - 1;
    const at = spaceCursor;
    const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1,
      Home: 0, End: last }[e.key];
    if (to !== undefined) {
      e.preventDefault();
      setSpaceCursor(Math.max(0, Math.min(last, to)));
    } else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
      e.preventDefault();
      void pickInSpace(at, space.starts[at]);
    }
  };
  canvas.onfocus = canvas.onblur = () => drawSpace();
  window.addEventListener('resize', () => drawSpace());
}

// The hosted page keeps its files to open again offline (web/pwa.ts); the single file needs
// nothing of the kind and has no such worker.
declare const __QUILL_HOSTED__: boolean;
if (__QUILL_HOSTED__ && 'serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('./sw.js').catch((e: Error) =>
    console.warn(`The page cannot be kept for working offline: ${e.message}`));
}

startWorker();
wire();
