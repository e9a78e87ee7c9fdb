// The page: opens an image, shows its packs, pictures and previews, and hands every piece of
// work on firmware data to the core's worker.
import './style.css';
import CoreWorker from './worker.ts?worker&inline';
import type { FileEntry, Loaded, Pack, Reply } from './protocol';
import { readZip, writeZip } from './zip';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const COLUMNS = ['ID', 'Width', 'Height', 'Kind', 'RLE', 'Palette', 'Image address',
  'Image size', 'Address', 'Size'];
const NUMERIC = new Set([1, 2, 8, 9]);

let worker: Worker;
let nextId = 1;
const pending = new Map<number, { resolve: (v: any) => void; reject: (e: Error) => void }>();
let imageBytes: Uint8Array | null = null; // the image as last opened or changed, to restart
let imageName = 'image.raw';
let loaded: Loaded | null = null;
let packIndex = 0;
let rowIndex = -1;
let sortColumn = -1;
let sortDown = false;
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
    const p = pending.get(e.data.id);
    if (!p) return;
    pending.delete(e.data.id);
    if (e.data.ok) p.resolve(e.data.result);
    else p.reject(new Error(e.data.error));
  };
}

function call<T>(request: Record<string, unknown>, transfer: Transferable[] = []): Promise<T> {
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage({ ...request, id }, transfer);
  });
}

function say(text: string, error = false): void {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
}

// Work that may take a while: shows progress with a Cancel button. Cancelling stops the worker
// and starts a new one with the image as it was before the work.
async function busy<T>(label: string, work: () => Promise<T>): Promise<T | undefined> {
  const bar = $('progress');
  $('progress-text').textContent = label;
  const timer = setTimeout(() => (bar.hidden = false), 150);
  let cancelled = false;
  const cancel = new Promise<undefined>((resolve) => {
    $('cancel').onclick = () => {
      cancelled = true;
      worker.terminate();
      for (const p of pending.values()) p.reject(new Error('Cancelled'));
      pending.clear();
      startWorker();
      if (imageBytes) void call({ type: 'open', bytes: imageBytes.slice(), name: imageName });
      resolve(undefined);
    };
  });
  try {
    return await Promise.race([work(), cancel]);
  } catch (e) {
    if (!cancelled) throw e;
    return undefined;
  } finally {
    clearTimeout(timer);
    bar.hidden = true;
    if (cancelled) say(`${label} cancelled.`);
  }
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

function setUnsaved(value: boolean): void {
  unsaved = value;
  document.title = value ? 'Quillrake *' : 'Quillrake';
  ($('save-image') as HTMLButtonElement).disabled = !value;
  ($('save-patch') as HTMLButtonElement).disabled = !value;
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
    tab.onclick = () => selectPack(p.index);
    tab.onkeydown = (e) => {
      const packs = loaded!.packs;
      const at = packs.findIndex((q) => q.index === packIndex);
      let to = -1;
      if (e.key === 'ArrowRight') to = (at + 1) % packs.length;
      else if (e.key === 'ArrowLeft') to = (at + packs.length - 1) % packs.length;
      if (to >= 0) {
        e.preventDefault();
        selectPack(packs[to].index);
        $(`tab-${packs[to].index}`).focus();
      }
    };
    tabs.append(tab);
  }
}

function sortedRows(pack: Pack): { row: string[]; index: number }[] {
  const rows = pack.rows.map((row, index) => ({ row, index }));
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

function showTable(): void {
  const table = $('pictures') as HTMLTableElement;
  const head = document.createElement('tr');
  COLUMNS.forEach((name, i) => {
    const th = document.createElement('th');
    th.scope = 'col';
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = name;
    b.onclick = () => {
      sortDown = sortColumn === i ? !sortDown : false;
      sortColumn = i;
      showTable();
    };
    th.append(b);
    th.setAttribute('aria-sort', sortColumn !== i ? 'none' : sortDown ? 'descending' : 'ascending');
    head.append(th);
  });
  table.tHead!.replaceChildren(head);
  const body = table.tBodies[0];
  body.replaceChildren();
  const pack = currentPack();
  if (!pack) return;
  for (const { row, index } of sortedRows(pack)) {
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
    tr.ondragover = (e) => e.preventDefault();
    tr.ondrop = (e) => {
      e.preventDefault();
      e.stopPropagation();
      const file = e.dataTransfer?.files[0];
      if (file) void selectRow(index, false).then(() => replaceWith(file));
    };
    body.append(tr);
  }
  if (table.tabIndex !== -1 && rowIndex < 0) body.firstElementChild?.setAttribute('tabindex', '0');
}

function selectPack(index: number): void {
  packIndex = index;
  rowIndex = -1;
  shownPng = null;
  showTabs();
  showTable();
  ($('save-png') as HTMLButtonElement).disabled = true;
  ($('replace') as HTMLButtonElement).disabled = true;
  ($('picture') as HTMLImageElement).removeAttribute('src');
  $('report').textContent = '';
  if (currentPack()?.rows.length) void selectRow(0, false);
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
    if (on && focus) tr.scrollIntoView({ block: 'nearest' });
  }
  const row = pack.rows[index];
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

function useLoaded(result: Loaded, keepPack: boolean): void {
  loaded = result;
  $('main').hidden = false;
  showFacts();
  const again = keepPack && result.packs.some((p) => p.index === packIndex);
  const row = rowIndex;
  if (!again) packIndex = result.packs[0]?.index ?? 0;
  selectPack(packIndex);
  if (again && row >= 0) void selectRow(row, false);
}

async function openImage(file: File): Promise<void> {
  if (unsaved && !confirm('The changes to the open image are not saved. Open another one?')) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    const result = await busy(`Opening ${file.name}`, () =>
      call<Loaded>({ type: 'open', bytes: bytes.slice(), name: file.name }));
    if (!result) return;
    imageBytes = bytes;
    imageName = file.name;
    patches = [];
    setUnsaved(false);
    useLoaded(result, false);
    say(`${file.name}: ${result.packs.length} packs.`);
  } catch (e) {
    say(`${file.name} cannot be opened: ${(e as Error).message}`, true);
  }
}

async function exportZip(pack?: number): Promise<void> {
  const label = pack === undefined ? 'Exporting every pack' : 'Exporting the pack';
  try {
    const r = await busy(label, () => call<{ files: FileEntry[] }>({ type: 'export', pack }));
    if (!r) return;
    const stem = imageName.replace(/\.[^.]*$/, '');
    const name = pack === undefined ? `${stem}-all.zip` : `${stem}-${currentPack()!.name}.zip`;
    download(name, writeZip(r.files));
    say(`Exported ${r.files.length} PNG files into ${name}.`);
  } catch (e) {
    say((e as Error).message, true);
  }
}

type Changed = { ok: true; json: any; patch: Uint8Array } & Loaded | { ok: false; message: string };

async function afterChange(r: Changed | undefined, what: string): Promise<boolean> {
  if (!r) return false;
  if (!r.ok) return false;
  patches.push(r.patch);
  const image = await call<{ bytes: Uint8Array }>({ type: 'image' });
  imageBytes = image.bytes;
  setUnsaved(true);
  useLoaded(r, true);
  say(what);
  return true;
}

async function chooseWhenNoFit(text: string): Promise<Record<string, unknown> | null> {
  const dialog = $('no-fit') as HTMLDialogElement;
  $('no-fit-text').textContent = text;
  dialog.showModal();
  await new Promise((resolve) => dialog.addEventListener('close', resolve, { once: true }));
  switch (dialog.returnValue) {
    case 'fit': return { fit: true };
    case 'free': return { free: true };
    case 'colours':
      return { colours: Number(($('no-fit-colours') as HTMLInputElement).value), free: true };
    default: return null;
  }
}

async function replaceWith(file: File): Promise<void> {
  const pack = currentPack();
  if (!pack || rowIndex < 0) return;
  const id = pack.rows[rowIndex][0];
  const png = new Uint8Array(await file.arrayBuffer());
  let options: Record<string, unknown> = {};
  for (;;) {
    let r: Changed | undefined;
    try {
      r = await busy('Replacing', () => call<Changed>({ type: 'replace', pack: pack.index, picture: id,
        png: png.slice(), ...options }));
    } catch (e) {
      say(`${file.name}: ${(e as Error).message}`, true);
      return;
    }
    if (!r) return;
    if (r.ok) {
      await afterChange(r, `Picture ${id} replaced with ${file.name}.`);
      return;
    }
    if (Object.keys(options).length > 0 || !/fit|colou?rs|room|space/i.test(r.message)) {
      say(`${file.name}: ${r.message}`, true);
      return;
    }
    const chosen = await chooseWhenNoFit(r.message);
    if (!chosen) {
      say('Replacing cancelled.');
      return;
    }
    options = chosen;
  }
}

async function importFiles(files: FileEntry[]): Promise<void> {
  try {
    let r = await busy('Importing', () => call<Changed>({ type: 'import', files }));
    if (r && !r.ok && /room|space|fit/i.test(r.message) &&
        confirm(`${r.message}\n\nMove pictures that do not fit into erased space?`)) {
      r = await busy('Importing', () => call<Changed>({ type: 'import', files, free: true }));
    }
    if (r && !r.ok) {
      say(r.message, true);
      return;
    }
    if (r) await afterChange(r, `Imported: ${r.json.replaced?.length ?? 0} pictures replaced.`);
  } catch (e) {
    say((e as Error).message, true);
  }
}

function wire(): void {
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
    if (shownPng && pack) download(`${pack.rows[rowIndex][0]}.png`, shownPng, 'image/png');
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
      await importFiles(await readZip(new Uint8Array(await file.arrayBuffer())));
    } catch (x) {
      say(`${file.name}: ${(x as Error).message}`, true);
    }
  };
  $('import-folder-button').onclick = () => $('import-folder').click();
  $('import-folder').onchange = async (e) => {
    const input = e.target as HTMLInputElement;
    const files: FileEntry[] = [];
    for (const f of Array.from(input.files ?? [])) {
      // Paths below the chosen folder, as the export lays them out.
      const path = f.webkitRelativePath.split('/').slice(1).join('/');
      files.push({ path, bytes: new Uint8Array(await f.arrayBuffer()) });
    }
    input.value = '';
    if (files.length) await importFiles(files);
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
      const r = await call<{ text: string }>({ type: 'menu',
        langpack: new Uint8Array(await file.arrayBuffer()) });
      $('menu-text').textContent = r.text;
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

startWorker();
wire();
