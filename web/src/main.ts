// The page: opens an image, shows its packs, pictures and previews, and hands every piece of
// work on firmware data to the core's worker.
import './style.css';
import CoreWorker from './worker.ts?worker&inline';
import type {
  FileEntry, Loaded, MenuNode, Pack, Progress, Reply, ReplaceChoices, Thumbnail,
} from './protocol';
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
let patches: Uint8Array[] = [];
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

// Save image while the image has changes not saved; Save patch while there is any change since
// the image was opened, saved or not: its patch holds every change since then.
function setUnsaved(value: boolean): void {
  unsaved = value;
  document.title = value ? 'Quillrake *' : 'Quillrake';
  ($('save-image') as HTMLButtonElement).disabled = !value;
  ($('save-patch') as HTMLButtonElement).disabled = patches.length === 0;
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
  const row = pack.rows?.[index];
  if (!row) return;
  try {
    const r = await call<{ json: { report: string[]; label2: string }; png: Uint8Array }>({
      type: 'show', pack: pack.index, address: row[8] });
    if (rowIndex !== index) return;
    shownPng = r.png;
    const img = $('picture') as HTMLImageElement;
    if (img.src) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(new Blob([r.png as BlobPart], { type: 'image/png' }));
    img.alt = `Picture ${row[0]}, ${row[1]} × ${row[2]}`;
    $('report').textContent = [`Picture ${row[0]}: ${r.json.label2}`, ...r.json.report].join('\n');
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
  $('workspace').hidden = false;
  $('skip').hidden = false;
  showFacts();
  const again = keepPack && result.packs.some((p) => p.index === packIndex);
  const row = rowIndex;
  if (!again) packIndex = result.packs[0]?.index ?? 0;
  void selectPack(packIndex).then(() => {
    if (again && row >= 0 && loaded === result) void selectRow(row, false);
  });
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
    patches = [];
    setUnsaved(false);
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

async function afterChange(r: Changed | undefined, what: string): Promise<boolean> {
  if (!r) return false;
  if (!r.ok) return false;
  patches.push(r.patch);
  const image = await call<{ bytes: Uint8Array }>({ type: 'image' });
  imageFile = new Blob([image.bytes as BlobPart]);
  setUnsaved(true);
  useLoaded(r, true);
  say(what);
  return true;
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
      await afterChange(r, `Picture ${id} replaced with ${file.name}: ${resultWords(r.json)}.`);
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
    if (await afterChange(done, `Imported: ${parts.join(', ')}. Each picture is listed below.`)) {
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
    setUnsaved(false);
  };
  $('save-patch').onclick = () => {
    download(imageName.replace(/\.[^.]*$/, '') + '.vkp', new Blob(patches as BlobPart[]));
  };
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

// The hosted page keeps its files to open again offline (web/pwa.ts); the single file needs
// nothing of the kind and has no such worker.
declare const __QUILL_HOSTED__: boolean;
if (__QUILL_HOSTED__ && 'serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('./sw.js').catch((e: Error) =>
    console.warn(`The page cannot be kept for working offline: ${e.message}`));
}

startWorker();
wire();
