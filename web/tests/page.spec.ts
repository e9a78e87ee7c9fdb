// The page from disk in Chromium, against the Linux quillrake-cli on the same inputs.
import { test, expect, type Page } from '@playwright/test';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import {
  copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, truncateSync,
  writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { Duplex } from 'node:stream';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { createInflateRaw, deflateRawSync, deflateSync } from 'node:zlib';
import { readZip, writeZip } from '../src/zip';

// The page's ZIP reader also runs here, in Node. Node before 20.12 (Debian 12 has 18) has no
// 'deflate-raw' DecompressionStream, which Chromium has: there it inflates with zlib's.
try {
  new DecompressionStream('deflate-raw');
} catch {
  const Native = globalThis.DecompressionStream;
  globalThis.DecompressionStream = function (format: CompressionFormat) {
    return format === ('deflate-raw' as CompressionFormat)
      ? Duplex.toWeb(createInflateRaw()) : new Native(format);
  } as unknown as typeof DecompressionStream;
}

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const CLI = process.env.QUILL_CLI ?? join(ROOT, 'build/quillrake-cli');
const PAGE = pathToFileURL(join(ROOT, 'build-web/dist/quillrake.html')).href;
const HOSTED = join(ROOT, 'build-web/dist-hosted');
const SUITE = join(ROOT, 'tests/data/pngsuite');
const SHOTS = join(ROOT, 'build-web/screenshots');

const work = mkdtempSync(join(tmpdir(), 'quillrake-web-'));
const cli = (...args: string[]) => execFileSync(CLI, args, { cwd: work, encoding: 'utf8' });
cli('sample', 'demo.raw', '--langpack', 'demo.txt');
cli('export', 'demo.raw', '--out', 'all', '--all');
const IMAGE = join(work, 'demo.raw');
const info = JSON.parse(cli('info', 'demo.raw', '--json'));

function tree(root: string): Map<string, Buffer> {
  const files = new Map<string, Buffer>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(root, path), readFileSync(path));
    }
  };
  walk(root);
  return files;
}

// What axe, the accessibility checker, finds wrong with the page as it is shown now.
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function expectAccessible(page: Page, view: string): Promise<void> {
  await page.evaluate(AXE);
  const violations = await page.evaluate(async () => {
    type Found = { id: string; nodes: { target: string[] }[] };
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const found = await (window as any).axe.run(document);
    // What axe leaves for review counts too (an attribute its element does not support, which
    // is a violation only while the element is empty), but for contrast that it cannot measure
    // (text over the checkerboard, say).
    return [...found.violations, ...found.incomplete.filter((v: Found) => v.id !== 'color-contrast')]
      .map((v: Found) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  expect(violations, `axe on ${view}`).toEqual([]);
}

// Every request the page makes, to show that none leaves it.
async function openPage(page: Page, requests: string[] = [], url = PAGE): Promise<void> {
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(url);
}

async function openImage(page: Page, path = IMAGE): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Open image' }).click();
  await (await chooser).setFiles(path);
}

async function download(page: Page, button: string): Promise<Buffer> {
  const wait = page.waitForEvent('download');
  await page.getByRole('button', { name: button, exact: true }).click();
  return readFileSync(await (await wait).path());
}

async function replace(page: Page, id: string, png: string, choice?: string): Promise<void> {
  await page.getByRole('row').filter({ has: page.getByRole('cell', { name: id, exact: true }) })
    .first().click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace picture' }).click();
  await (await chooser).setFiles(png);
  if (choice) {
    // The choices are put in the page's words, never in the command line's options.
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByRole('button', { name: choice })).toBeVisible();
    await expect(dialog).not.toContainText(/--\w/);
    await expectAccessible(page, 'the choices for a picture that does not fit');
    await dialog.getByRole('button', { name: choice }).click();
  }
  await expect(page.getByRole('status')).toContainText(`Picture ${id} replaced`);
}

test('tabs and tables equal the CLI listing; nothing is requested from outside', async ({ page }) => {
  const requests: string[] = [];
  await openPage(page, requests);
  await openImage(page);
  await expect(page.getByText(info.firmware_name)).toBeVisible();
  const names = info.tabs.filter((t: string) => t !== '');
  await expect(page.getByRole('tab')).toHaveText(names);
  for (let pack = 0; pack < info.tabs.length; pack++) {
    if (!info.tabs[pack]) continue;
    await page.getByRole('tab', { name: info.tabs[pack] }).click();
    const rows = JSON.parse(cli('list', 'demo.raw', '--pack', String(pack), '--json')).rows;
    // Polled: the table of the pack before stays until the chosen one is listed, and may have
    // as many rows.
    const body = page.getByRole('table').locator('tbody tr');
    await expect.poll(() => body.evaluateAll((trs) => trs.map((tr) =>
      Array.from(tr.querySelectorAll('td'), (td) => td.textContent)))).toEqual(rows);
  }
  // Keyboard: the next row by the arrow key.
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await page.locator('tbody tr').first().focus();
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('tbody tr').nth(1)).toHaveAttribute('aria-selected', 'true');
  expect(requests.filter((u) => !/^(file|data|blob):/.test(u))).toEqual([]);
});

test('by keyboard: a skip to the pictures, one Tab stop for the sort headers; on a phone the table comes first', async ({ page }) => {
  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  const first = JSON.parse(cli('list', 'demo.raw', '--pack', '1', '--json')).rows[0][0];
  await expect(page.locator('#report')).toContainText(`Picture ${first}`);
  // What has the focus: a row by its ID, anything else by its text.
  const focused = () => page.evaluate(() => {
    const e = document.activeElement as HTMLElement;
    return e instanceof HTMLTableRowElement ? `row ${e.cells[0].textContent}` : e.textContent!.trim();
  });

  // The skip link is the page's first stop and leads to the chosen picture's row.
  await page.getByRole('button', { name: 'Open image' }).focus();
  await page.keyboard.press('Shift+Tab');
  expect(await focused()).toBe('Skip to the pictures');
  await expect(page.getByRole('link', { name: 'Skip to the pictures' })).toBeInViewport();
  await page.screenshot({ path: join(SHOTS, 'keyboard-skip.png') });
  await page.keyboard.press('Enter');
  expect(await focused()).toBe(`row ${first}`);

  // From the pack's tab to the table: its actions, the sort headers as one stop, the row.
  await page.getByRole('tab', { name: info.tabs[1] }).focus();
  const stops: string[] = [];
  for (let k = 0; k < 8; k++) {
    await page.keyboard.press('Tab');
    stops.push(await focused());
  }
  expect(stops).toEqual(['Export pack', 'Export all', 'Import', 'Import folder', 'Table', 'Gallery',
    'ID', `row ${first}`]);
  // The arrow keys go from header to header, Enter sorts, and the stop stays where it was left.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('columnheader', { name: 'Height' })).toHaveAttribute('aria-sort', 'ascending');
  expect(await focused()).toBe('Height');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  expect(await focused()).toBe('Size');
  await page.keyboard.press('Tab');
  expect(await focused()).toBe(`row ${first}`);
  await page.keyboard.press('Shift+Tab');
  expect(await focused()).toBe('Size');

  // On a phone the pack's actions and the table come before the preview.
  await page.setViewportSize({ width: 390, height: 844 });
  const top = async (name: string) => (await page.locator(name).boundingBox())!.y;
  expect(await top('#export-pack')).toBeLessThan(await top('#table-wrap'));
  expect(await top('#table-wrap')).toBeLessThan(await top('#save-png'));
  expect(await top('#save-png')).toBeLessThan(await top('#stage'));
});

test('an image dropped on the page opens; Save PNG and Export all equal the CLI files', async ({ page }) => {
  await openPage(page);
  const bytes = readFileSync(IMAGE).toString('base64');
  await page.evaluate((b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], 'dropped.raw'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, bytes);
  await expect(page.getByRole('tab')).toHaveCount(info.tabs.filter((t: string) => t).length);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await page.getByRole('cell', { name: '0201', exact: true }).click();
  await expect(page.getByRole('button', { name: 'Save PNG' })).toBeEnabled();
  await expect(page.locator('#report')).toContainText('0201');
  cli('show', 'demo.raw', '0x44020824', '--pack', '1', '--png', 'show.png');
  expect((await download(page, 'Save PNG')).equals(readFileSync(join(work, 'show.png')))).toBe(true);

  const before = Date.now();
  const archive = new Uint8Array(await download(page, 'Export all'));
  // Dated at the export, to the two seconds a ZIP entry's time holds.
  for (const d of entryDates(archive)) {
    expect(d.local).toEqual(d.central);
    expect(d.local.getTime()).toBeGreaterThanOrEqual(before - 2000);
    expect(d.local.getTime()).toBeLessThanOrEqual(Date.now());
  }
  const zip = await readZip(archive);
  const expected = tree(join(work, 'all'));
  expect(zip.map((f) => f.path).sort()).toEqual([...expected.keys()].sort());
  for (const f of zip) {
    const want = expected.get(f.path)!;
    if (f.path !== 'quillrake-export.json') {
      expect(Buffer.from(f.bytes).equals(want)).toBe(true);
      continue;
    }
    // The manifest names the image as it was opened: here the dropped file.
    const manifest = JSON.parse(Buffer.from(f.bytes).toString());
    expect(manifest.image.file).toBe('dropped.raw');
    expect({ ...manifest, image: { ...manifest.image, file: 'demo.raw' } }).toEqual(JSON.parse(want.toString()));
  }
});

test('replacements in place, with fewer colours and into erased space save as the CLI writes them', async ({ page }) => {
  // Each step in a folder of its own, the image always named as the page names it.
  const wall = join(work, 'all/00_WALLPAPERS/0101.png');
  const steps: string[][] = [
    ['--id', '0201', join(SUITE, 'basn3p02.png')],
    ['--id', '0201', join(SUITE, 'basn2c08.png'), '--fit', '--min-quality', '0'],
    ['--id', '0200', wall, '--free'],
  ];
  let from = IMAGE;
  const patches: Buffer[] = [];
  // What each step reports: its colours and quality, as the command line counts them.
  const reports: string[] = [];
  steps.forEach((step, i) => {
    const dir = join(work, `step${i}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(from, join(dir, 'demo.raw'));
    const r = JSON.parse(execFileSync(CLI, ['replace', 'demo.raw', '--pack', '1', ...step, '--out',
      'out.raw', '--patch', 'out.vkp', '--json'], { cwd: dir, encoding: 'utf8', stdio: 'pipe' }));
    reports.push(`${r.colours} colours, quality ${r.quality} (` +
      `${r.psnr === null ? 'exact' : `${r.psnr.toFixed(1)} dB`})`);
    patches.push(readFileSync(join(dir, 'out.vkp')));
    from = join(dir, 'out.raw');
  });

  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  const status = page.getByRole('status');
  await replace(page, '0201', join(SUITE, 'basn3p02.png'));
  await expect(status).toContainText(`: ${reports[0]}, in its place`);
  await replace(page, '0201', join(SUITE, 'basn2c08.png'), 'Fewer colours');
  await expect(status).toContainText(`: ${reports[1]}, in its place`);
  await replace(page, '0200', wall, 'Move to erased space');
  await expect(status).toContainText(`: ${reports[2]}, moved to `);
  await expect(page).toHaveTitle('Quillrake *');

  // Saving the image leaves the patch of every change since opening to be saved as well.
  expect((await download(page, 'Save image')).equals(readFileSync(from))).toBe(true);
  await expect(page).toHaveTitle('Quillrake');
  await expect(page.getByRole('button', { name: 'Save image' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Save patch' })).toBeEnabled();
  // One patch for the three steps, each byte changed once (two of them change 0201), which the
  // command line applies to the image opened to give the image saved.
  writeFileSync(join(work, 'steps.vkp'), await download(page, 'Save patch'));
  execFileSync(CLI, ['apply', IMAGE, join(work, 'steps.vkp'), '--out', join(work, 'steps.raw')],
    { stdio: 'pipe' });
  expect(readFileSync(join(work, 'steps.raw')).equals(readFileSync(from))).toBe(true);

  // Undo takes the steps back one at a time, the move into erased space too, to the bytes opened;
  // Redo makes the first again.
  for (const id of ['0200', '0201', '0201']) {
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect(status).toHaveText(`Undone: replacing picture ${id}.`);
  }
  await expect(page.getByRole('button', { name: 'Undo' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Save patch' })).toBeDisabled();
  expect((await download(page, 'Save image')).equals(readFileSync(IMAGE))).toBe(true);
  await page.getByRole('button', { name: 'Redo' }).click();
  await expect(status).toHaveText('Redone: replacing picture 0201.');
  expect((await download(page, 'Save patch')).equals(patches[0])).toBe(true);
  expect((await download(page, 'Save image')).equals(readFileSync(join(work, 'step1/demo.raw'))))
    .toBe(true);
});

// Each refusal asks with the buttons of the choices it offers, in the page's words; each answer
// adds to the ones before until the picture goes in, written as the command line writes it with
// the same options, its colours and quality reported as the command line counts them.
test('a refused picture offers the page\'s own choices, never a command-line option', async ({ page }) => {
  // 300 x 300 pixels of many colours: above the palette forms' 16-bit pixel counter.
  const big = join(work, 'big.png');
  writeFileSync(big, pngOf(300, 300, (x, y) => [x % 50 * 5, y % 40 * 6, (x + y) % 7 * 30]));
  // Each step: the buttons the question shows, in order, and the one chosen.
  const cases = [
    { steps: [{ buttons: ['Write it anyway', 'Keep every colour'], choose: 'Keep every colour' },
      { buttons: ['Move to erased space'], choose: 'Move to erased space' }],
    options: ['--kind', 'true-colour', '--free'] },
    { steps: [{ buttons: ['Write it anyway', 'Keep every colour'], choose: 'Write it anyway' },
      { buttons: ['Fewer colours', 'Use this many colours', 'Keep every colour'], choose: 'Fewer colours' },
      { buttons: ['Move to erased space'], choose: 'Move to erased space' }],
    options: ['--allow-large', '--fit', '--min-quality', '0', '--free'] },
  ];
  for (const [k, c] of cases.entries()) {
    const dir = join(work, `refused${k}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(IMAGE, join(dir, 'demo.raw'));
    const r = JSON.parse(execFileSync(CLI, ['replace', 'demo.raw', '--pack', '0', '--id', '0101', big,
      ...c.options, '--out', 'out.raw', '--json'], { cwd: dir, encoding: 'utf8', stdio: 'pipe' }));

    await openPage(page);
    await openImage(page);
    await page.getByRole('cell', { name: '0101', exact: true }).click();
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Replace picture' }).click();
    await (await chooser).setFiles(big);
    const dialog = page.getByRole('dialog');
    for (const [n, { buttons, choose }] of c.steps.entries()) {
      await expect(dialog.getByRole('button')).toHaveText([...buttons, 'Cancel']);
      await expect(dialog).not.toContainText(/--\w|quillrake-cli/);
      await expect(dialog).toContainText(`\u201C${choose}\u201D`);
      if (k === 0 && n === 0) {
        await page.screenshot({ path: join(SHOTS, 'refused-large.png') });
        await expectAccessible(page, 'the choices for a picture above the pixel counter');
      }
      await dialog.getByRole('button', { name: choose, exact: true }).click();
    }
    const colours = r.colours === null ? '24-bit colour' : `${r.colours} colours`;
    await expect(page.getByRole('status')).toContainText(
      `Picture 0101 replaced with big.png: ${colours}, quality ${r.quality} (`);
    expect((await download(page, 'Save image')).equals(readFileSync(join(dir, 'out.raw')))).toBe(true);
  }
});

// A file that ends inside its pictures opens for what it holds, under a bar that says where it
// ends and what lies beyond; its export leaves those pictures out with one line for them all.
test('a file cut short opens with a warning bar, and its export skips what lies beyond in one line', async ({ page }) => {
  const pack1 = JSON.parse(cli('list', 'demo.raw', '--pack', '1', '--json')).rows;
  const cut = Number(pack1[2][8]) - 0x44000000 + 4;
  writeFileSync(join(work, 'cut.raw'), readFileSync(IMAGE).subarray(0, cut));
  // What the command line says on loading it, and of what its export skipped.
  const stderr = (...args: string[]) =>
    spawnSync(CLI, args, { cwd: work, encoding: 'utf8' }).stderr.split('\n');
  const warning = stderr('info', 'cut.raw')[0].replace(/^quillrake-cli: warning: /, '');
  expect(warning).toMatch(/^cut\.raw: the file ends at [0-9A-F]{8}, before all of its pictures: /);
  const skipped = stderr('export', 'cut.raw', '--out', 'cut', '--all')
    .filter((l) => l.startsWith('quillrake-cli: skipped '));
  expect(skipped).toHaveLength(1);

  await openPage(page);
  await openImage(page, join(work, 'cut.raw'));
  const bar = page.getByRole('alert');
  await expect(bar).toContainText(warning);
  await expect(page.getByRole('status')).toHaveText(/^cut\.raw: \d+ packs\.$/);
  await page.screenshot({ path: join(SHOTS, 'cut-short.png') });
  await expectAccessible(page, 'a file cut short');

  const archive = await readZip(new Uint8Array(await download(page, 'Export all')));
  const expected = tree(join(work, 'cut'));
  expect(archive.map((f) => f.path).sort()).toEqual([...expected.keys()].sort());
  await expect(page.getByRole('status')).toHaveText(
    `Exported ${archive.length - 1} PNG files into cut-all.zip. ` +
    `Skipped ${skipped[0].replace(/^quillrake-cli: skipped /, '')}.`);
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await expect(bar).toBeHidden();
  // A whole image opens without the bar.
  await openImage(page);
  await expect(page.getByRole('status')).toHaveText(/^demo\.raw: /);
  await expect(bar).toBeHidden();
});

test('wrong files and a PNG that is none get the core\'s message and keep the open image', async ({ page }) => {
  await openPage(page);
  await openImage(page);
  // Each wrong file gets the command line's first line, named as the user chose it: what the
  // file is where that is easy to tell, else what discovery did not find.
  const wrong: [string, Buffer][] = [
    ['damaged.raw', readFileSync(IMAGE).subarray(0, 4096)],
    ['empty.raw', Buffer.alloc(0)],
    ['picture.png', readFileSync(join(SUITE, 'basn2c08.png'))],
    ['pictures.zip', Buffer.from(await writeZip([{ path: 'a.png', bytes: new Uint8Array(8) }])
      .arrayBuffer())],
    ['notes.txt', Buffer.from('Flash notes\nnothing here\n')],
  ];
  for (const [name, bytes] of wrong) {
    writeFileSync(join(work, name), bytes);
    const said = spawnSync(CLI, ['info', name], { cwd: work, encoding: 'utf8' }).stderr.trim()
      .replace(/^quillrake-cli: /, '');
    if (name !== 'damaged.raw') expect(said).toMatch(new RegExp(`^${name}: Not a firmware image: `));
    await openImage(page, join(work, name));
    await expect(page.getByRole('status')).toHaveText(said);
    await expect(page.getByRole('status')).toHaveClass(/error/);
    await expect(page.getByText(info.firmware_name)).toBeVisible();
  }

  await page.getByRole('tab', { name: info.tabs[1] }).click();
  const fake = join(work, 'fake.png');
  writeFileSync(fake, 'not a picture');
  await page.getByRole('cell', { name: '0201', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace picture' }).click();
  await (await chooser).setFiles(fake);
  await expect(page.getByRole('status')).toHaveClass(/error/);
  // Named as the user chose it, not as the page's scratch copy.
  await expect(page.getByRole('status')).toHaveText('fake.png: Invalid PNG file: Not a PNG file');
  // A file far larger than any PNG of a picture is refused before it is read (a sparse one).
  const huge = join(work, 'huge.png');
  writeFileSync(huge, '');
  truncateSync(huge, 65 * 2 ** 20);
  const chooser2 = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace picture' }).click();
  await (await chooser2).setFiles(huge);
  await expect(page.getByRole('status')).toHaveText(
    'huge.png is 68,157,440 bytes, more than the 67,108,864 of a PNG the page reads');
  await expect(page).toHaveTitle('Quillrake');
  await expect(page.getByRole('tab')).toHaveCount(info.tabs.filter((t: string) => t).length);

  // A file larger than an image whose pictures can be changed (a sparse one here) opens for
  // viewing, read only as far as loading reads; changing a picture of it is refused.
  const big = join(work, 'big.raw');
  copyFileSync(IMAGE, big);
  truncateSync(big, 3 * 2 ** 30);
  await openImage(page, big);
  await expect(page.getByRole('status')).toContainText(
    'big.raw: 5 packs. Its pictures cannot be changed: big.raw is 3,221,225,472 bytes, more than ' +
    'the 268,435,456 of an image whose pictures can be changed');
  await expect(page.getByRole('tab')).toHaveText(info.tabs.filter((t: string) => t));
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await page.getByRole('cell', { name: '0201', exact: true }).click();
  await expect(page.locator('#report')).toContainText('0201');
  const again = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace picture' }).click();
  await (await again).setFiles(join(SUITE, 'basn2c08.png'));
  await expect(page.getByRole('status')).toContainText('basn2c08.png: big.raw is 3,221,225,472');
  await expect(page.getByRole('button', { name: 'Save image' })).toBeDisabled();

  // A pack named with a line break whose pictures lie beyond the image: its listing's message
  // names it on one line, as the command line does.
  const bytes = Buffer.from(readFileSync(IMAGE));
  const descriptor = bytes.readUInt32LE(0x1000 + 12 * 4) - 0x44000000;
  bytes[descriptor + 12 + 4] = 0x0a;
  const marker = bytes.indexOf(Buffer.from([72, 0, 0, 0]), descriptor);
  bytes.writeUInt32LE(0x01ff0000, marker + 20);
  const unlisted = join(work, 'unlisted.raw');
  writeFileSync(unlisted, bytes);
  await openImage(page, unlisted);
  // Its tabs, not those of the image open before, which bear the same names.
  await expect(page.getByRole('status')).toHaveText('unlisted.raw: 5 packs.');
  await page.getByRole('tab').nth(4).click();
  await expect(page.getByRole('status')).toHaveText(
    'SOFT\\x0AEYS: Picture 0 of pack "SOFT\\x0AEYS" lies outside the image (46010E20)');
});

test('screenshots on a desktop and on a phone', async ({ page }) => {
  for (const [name, width, height] of [['desktop', 1280, 800], ['phone', 390, 844]] as const) {
    await page.setViewportSize({ width, height });
    await openPage(page);
    await page.screenshot({ path: join(SHOTS, `${name}-empty.png`) });
    await expectAccessible(page, `${name}, empty`);
    await openImage(page);
    await page.getByRole('tab', { name: info.tabs[1] }).click();
    await page.getByRole('cell', { name: '0201', exact: true }).click();
    await expect(page.locator('#report')).toContainText('0201');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SHOTS, `${name}.png`) });
    await expectAccessible(page, `${name}, a picture shown`);
    await page.getByRole('button', { name: 'Gallery' }).click();
    await expect(page.getByRole('option').first().locator('canvas')).toBeVisible();
    await page.screenshot({ path: join(SHOTS, `${name}-gallery.png`) });
    await expectAccessible(page, `${name}, gallery`);
    await page.getByText('Menu tree and patch lines').click();
    await expectAccessible(page, `${name}, menu tree and patch lines before use`);
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Show menu tree' }).click();
    await (await chooser).setFiles(join(work, 'demo.txt'));
    await page.getByRole('tree').locator('li li .node').first().click();
    await expect(page.getByRole('tree').locator('li li').first()).toHaveAttribute('aria-expanded', 'true');
    await page.keyboard.press('ArrowDown');
    await page.getByLabel('Patch lines').fill('4402082F: 17641303 13034402');
    await page.getByRole('button', { name: 'Convert' }).click();
    await expect(page.getByLabel('Converted lines')).not.toBeEmpty();
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.screenshot({ path: join(SHOTS, `${name}-menu.png`) });
    await expectAccessible(page, `${name}, menu tree and patch lines`);
  }
});

test('an imported ZIP laid out as the export saves as quillrake-cli import writes it', async ({ page }) => {
  // The export of every pack (with its manifest) with two pictures of pack 1 changed, once as a
  // folder for the CLI and once as a ZIP for the page; 0200's new picture needs erased space.
  const folder = readdirSync(join(work, 'all')).find((f) => f.startsWith('01_'))!;
  const files = [...tree(join(work, 'all'))].map(([path, bytes]) => ({ path, bytes }));
  expect(files.some((f) => f.path === 'quillrake-export.json')).toBe(true);
  const changed = new Map([
    [`${folder}/0201.png`, readFileSync(join(SUITE, 'basn3p02.png'))],
    [`${folder}/0200.png`, readFileSync(join(SUITE, 'basn0g04.png'))],
  ]);
  const dir = join(work, 'import');
  for (const f of files) {
    const bytes = changed.get(f.path) ?? f.bytes;
    mkdirSync(join(dir, 'pictures', f.path, '..'), { recursive: true });
    writeFileSync(join(dir, 'pictures', f.path), bytes);
    f.bytes = bytes;
  }
  copyFileSync(IMAGE, join(dir, 'demo.raw'));
  const imported = JSON.parse(execFileSync(CLI, ['import', 'demo.raw', 'pictures', '--fit', '--free',
    '--keep-going', '--out', 'out.raw', '--patch', 'out.vkp', '--json'], { cwd: dir, encoding: 'utf8',
    stdio: 'pipe' }));
  const zip = join(dir, 'pictures.zip');
  writeFileSync(zip, Buffer.from(await writeZip(files).arrayBuffer()));

  await openPage(page);
  await openImage(page);
  const asked: string[] = [];
  page.on('dialog', (d) => {
    asked.push(d.message());
    void d.accept();
  });
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await (await chooser).setFiles(zip);
  await expect(page.getByRole('status')).toContainText('Imported: 2 pictures replaced');
  expect(asked).toHaveLength(0);
  // A line per picture, with the colours and the quality the command line reports.
  const results = page.getByRole('region', { name: 'Import of pictures.zip' }).getByRole('listitem');
  const replacedLines = imported.replaced.map((r: { id: string; colours: number; quality: number }) =>
    new RegExp(`^Replaced Picture ${r.id} of pack 1 \\(ICON_16BIT_V2\\): ${r.colours} colours, ` +
      `quality ${r.quality} \\(`));
  await expect(results).toHaveText(replacedLines);
  expect((await download(page, 'Save patch')).equals(readFileSync(join(dir, 'out.vkp')))).toBe(true);
  expect((await download(page, 'Save image')).equals(readFileSync(join(dir, 'out.raw')))).toBe(true);

  // One more picture that no place holds (a palette picture of over 65,536 pixels): the page
  // asks, in its own words, whether the others go in, and lists what is left.
  const wall = readdirSync(join(work, 'all')).find((f) => f.startsWith('00_'))!;
  const big = files.find((f) => f.path === `${wall}/0101.png`)!;
  big.bytes = pngOf(300, 300, (x, y) => [x % 50 * 5, y % 40 * 6, (x + y) % 7 * 30]);
  const zip2 = join(dir, 'pictures2.zip');
  writeFileSync(zip2, Buffer.from(await writeZip(files).arrayBuffer()));
  await openImage(page);
  const chooser2 = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await (await chooser2).setFiles(zip2);
  await expect(page.getByRole('status')).toContainText('Imported: 2 pictures replaced, 1 not placed');
  const results2 = page.getByRole('region', { name: 'Import of pictures2.zip' }).getByRole('listitem');
  await expect(results2).toHaveText([
    new RegExp(`^Not placed ${wall}/0101\\.png: The new picture for picture 1 \\(ID 0101\\)`),
    ...replacedLines]);
  expect(asked).toHaveLength(1);
  expect(asked[0]).toMatch(/^2 of 3 edited pictures fit\. Import the 2 that fit and list the rest\?/);
  // The page's own buttons are named, never the command line's options, and no scratch path.
  expect(asked[0]).toContain('\u201CWrite it anyway\u201D');
  expect(asked[0]).not.toMatch(/--\w|quillrake-cli|\/tmp\//);
  await expect(page.getByRole('region', { name: 'Import of pictures2.zip' }))
    .not.toContainText(/--\w|quillrake-cli/);
  await page.screenshot({ path: join(SHOTS, 'import-left-to-do.png') });
  await expectAccessible(page, 'import results');

  // Only that picture edited: nothing goes in, and the refusal is its own line below the message.
  const only = files.map((f) => changed.has(f.path) ? { ...f, bytes: readFileSync(join(work, 'all', f.path)) } : f);
  const zip3 = join(dir, 'pictures3.zip');
  writeFileSync(zip3, Buffer.from(await writeZip(only).arrayBuffer()));
  await openImage(page);
  const chooser3 = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  await (await chooser3).setFiles(zip3);
  await expect(page.getByRole('status')).toHaveText(
    'The edited picture cannot be placed; the image is unchanged. To do:');
  await expect(page.getByRole('status')).toHaveClass(/error/);
  await expect(page.getByRole('region', { name: 'Import of pictures3.zip' }).getByRole('listitem'))
    .toHaveText([new RegExp(`^${wall}/0101\\.png: The new picture for picture 1 \\(ID 0101\\)`)]);
  await page.screenshot({ path: join(SHOTS, 'import-refused.png') });
  await expectAccessible(page, 'import results');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: join(SHOTS, 'import-refused-phone.png') });
});

// An 8-bit RGB PNG of w x h pixels, each coloured by colour(x, y).
function pngOf(w: number, h: number, colour: (x: number, y: number) => number[]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const v of b) c = crcTable[(c ^ v) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc(h * (1 + 3 * w));
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) rows.set(colour(x, y), y * (1 + 3 * w) + 1 + 3 * x);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// A ZIP of one member deflated from raw (the page writes stored members only).
function deflatedZip(path: string, raw: Buffer): Uint8Array {
  const name = Buffer.from(path);
  const data = deflateRawSync(raw);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(raw.length, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(raw.length, 24);
  central.writeUInt16LE(name.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12);
  end.writeUInt32LE(30 + name.length + data.length, 16);
  return new Uint8Array(Buffer.concat([local, name, data, central, name, end]));
}

// The dates of a ZIP's entries, local header's and central directory's, as DOS writes them.
function entryDates(zip: Uint8Array): { local: Date; central: Date }[] {
  const v = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const dos = (at: number) => {
    const time = v.getUint16(at, true), date = v.getUint16(at + 2, true);
    return new Date((date >> 9) + 1980, ((date >> 5) & 15) - 1, date & 31,
      time >> 11, (time >> 5) & 63, (time & 31) * 2);
  };
  const end = zip.length - 22;
  const dates = [];
  for (let n = 0, at = v.getUint32(end + 16, true); n < v.getUint16(end + 10, true); n++) {
    dates.push({ local: dos(v.getUint32(at + 42, true) + 10), central: dos(at + 12) });
    at += 46 + v.getUint16(at + 28, true) + v.getUint16(at + 30, true) + v.getUint16(at + 32, true);
  }
  return dates;
}

test('ZIP archives: more entries than 16 bits count, and members that unpack too far', async () => {
  // Entries dated as given, to two seconds; a date the format cannot hold becomes its nearest.
  for (const [given, dated] of [
    [new Date(2024, 1, 29, 13, 45, 59), new Date(2024, 1, 29, 13, 45, 58)],
    [new Date(1975, 5, 1, 12, 0, 0), new Date(1980, 0, 1, 0, 0, 0)],
    [new Date(2200, 0, 1, 0, 0, 0), new Date(2107, 11, 31, 23, 59, 58)],
  ]) {
    const zip = new Uint8Array(await writeZip([{ path: 'a.png', bytes: new Uint8Array([1]) },
      { path: 'b.png', bytes: new Uint8Array([2]) }], given).arrayBuffer());
    expect(entryDates(zip)).toEqual([{ local: dated, central: dated }, { local: dated, central: dated }]);
  }


  // An export of more than 65,535 pictures (a hostile image can list that many) reads back whole.
  const many = Array.from({ length: 70000 }, (_, k) => (
    { path: `00_P/${k.toString(16).padStart(4, '0')}.png`, bytes: new Uint8Array([k & 0xff]) }));
  const back = await readZip(new Uint8Array(await writeZip(many).arrayBuffer()));
  expect(back.length).toBe(70000);
  expect(back[69999]).toEqual(many[69999]);

  // A member that inflates past the limit stops there, and so does a sum of members; members
  // that are not wanted are not unpacked at all.
  const bomb = deflatedZip('00_P/0100.png', Buffer.alloc(64 << 20));
  const limits = { file: 1 << 20, total: 1 << 30, wanted: (p: string) => p.endsWith('.png') };
  await expect(readZip(bomb, limits)).rejects.toThrow('00_P/0100.png unpacks to more than 1,048,576 bytes');
  await expect(readZip(bomb, { ...limits, file: 1 << 30, total: 1000 }))
    .rejects.toThrow("The archive's files unpack to more than 1,000 bytes");
  expect(await readZip(bomb, { ...limits, wanted: () => false })).toEqual([]);
  expect((await readZip(bomb, { ...limits, file: 64 << 20 }))[0].bytes.length).toBe(64 << 20);
});

test('the menu tree opens and closes by keyboard and shows the details the CLI gives', async ({ page }) => {
  const menu = JSON.parse(cli('menu', 'demo.raw', 'demo.txt', '--json'));
  await openPage(page);
  await openImage(page);
  await page.getByText('Menu tree and patch lines').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Show menu tree' }).click();
  await (await chooser).setFiles(join(work, 'demo.txt'));
  const tree = page.getByRole('tree');
  const root = tree.getByRole('treeitem').first();
  await expect(root).toHaveAttribute('aria-expanded', 'true');
  // The root's own items, in the CLI's order.
  const top = tree.locator(':scope > li > ul > li > .node');
  await expect(top).toHaveText(menu.children.map((c: { name: string }) => c.name));

  // Down to the first item with sub-items, open it, down into its first sub-item.
  const parent = menu.children.findIndex((c: { children: unknown[] }) => c.children.length > 0);
  await root.focus();
  for (let k = 0; k <= parent; k++) await page.keyboard.press('ArrowDown');
  const item = tree.locator(':scope > li > ul > li').nth(parent);
  await expect(item).toHaveAttribute('aria-expanded', 'false');
  await page.keyboard.press('ArrowRight');
  await expect(item).toHaveAttribute('aria-expanded', 'true');
  await page.keyboard.press('ArrowDown');
  const child = menu.children[parent].children[0];
  await expect(page.getByLabel('Item details')).toHaveText(child.details.join('\n'));
  // Left goes back to the parent, and Left again closes it.
  await page.keyboard.press('ArrowLeft');
  await expect(page.getByLabel('Item details')).toHaveText(menu.children[parent].details.join('\n'));
  await page.keyboard.press('ArrowLeft');
  await expect(item).toHaveAttribute('aria-expanded', 'false');
  await expect(item.getByRole('treeitem').first()).toBeHidden();
});

test('the patch line converter converts every line, the last one without an ending too', async ({ page }) => {
  await openPage(page);
  await openImage(page);
  await page.getByText('Menu tree and patch lines').click();
  // One after the other: what one conversion leaves must not show in the next.
  for (const lines of [
    '0123AB: 00 11 22\n4567CD: FF EE\nnot a patch line\n',
    '4402082F: 1764 1303',
    '; demo.raw\n4402082F: 17641303 13034402\n4402083F: AABBCCDD 00112233',
    'short\n\n44020840: 01020304 05060708',
    '',
  ]) {
    writeFileSync(join(work, 'lines.vkp'), lines);
    await page.getByLabel('Patch lines').fill(lines);
    await page.getByRole('button', { name: 'Convert' }).click();
    const want = cli('vkp', 'lines.vkp');
    expect(want.endsWith('\n')).toBe(lines.endsWith('\n'));
    await expect.poll(() => page.getByLabel('Converted lines').evaluate((e) => e.textContent))
      .toBe(want);
  }
});

test('the gallery draws the pack, selects by click and replaces a picture dropped on it', async ({ page }) => {
  const rows = JSON.parse(cli('list', 'demo.raw', '--pack', '1', '--json')).rows;
  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await page.getByRole('button', { name: 'Gallery' }).click();
  const thumbs = page.getByRole('listbox', { name: 'Thumbnails of the pack' }).getByRole('option');
  await expect(thumbs).toHaveCount(rows.length);
  await expect(thumbs.first().locator('canvas')).toBeVisible();
  const thumb = page.getByRole('option', { name: /^Picture 0201,/ });
  await thumb.click();
  await expect(thumb).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('#report')).toContainText('Picture 0201');
  await page.keyboard.press('ArrowRight');
  const next = rows[rows.findIndex((r: string[]) => r[0] === '0201') + 1][0];
  await expect(page.locator('#report')).toContainText(`Picture ${next}`);

  const png = readFileSync(join(SUITE, 'basn3p02.png')).toString('base64');
  await thumb.evaluate((el, b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], 'new.png', { type: 'image/png' }));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, png);
  await expect(page.getByRole('status')).toContainText('Picture 0201 replaced with new.png');
  await expect(page).toHaveTitle('Quillrake *');
  await expect(page.getByRole('option', { name: /^Picture 0201,/ }).locator('canvas')).toBeVisible();
});

test('Cancel leaves the page as it was, replacements included', async ({ page }) => {
  const step = join(work, 'cancel');
  mkdirSync(step, { recursive: true });
  copyFileSync(IMAGE, join(step, 'demo.raw'));
  execFileSync(CLI, ['replace', 'demo.raw', '--pack', '1', '--id', '0201',
    join(SUITE, 'basn3p02.png'), '--out', 'out.raw'], { cwd: step });

  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await replace(page, '0201', join(SUITE, 'basn3p02.png'));
  let downloads = 0;
  page.on('download', () => downloads++);
  // Cancel at once, whether the export is still in hand or not yet shown.
  await page.evaluate(() => {
    document.getElementById('export-all')!.click();
    document.getElementById('cancel')!.click();
  });
  await expect(page.getByRole('status')).toContainText('cancelled; nothing was changed');
  await expect(page).toHaveTitle('Quillrake *');
  await expect(page.locator('#progress')).toBeHidden();
  // The new worker holds the changed image: browsing and saving go on from there.
  await page.getByRole('cell', { name: '0200', exact: true }).click();
  await expect(page.locator('#report')).toContainText('Picture 0200');
  expect((await download(page, 'Save image')).equals(readFileSync(join(step, 'out.raw')))).toBe(true);
  expect(downloads).toBe(1);
});

// build-web/dist-hosted/ on a web server of this test's own, at 127.0.0.1 (a secure origin, as
// a service worker needs); stop() ends it and every connection it has.
async function serveHosted(): Promise<{ origin: string; stop: () => void }> {
  const types: Record<string, string> = { html: 'text/html', js: 'text/javascript', css: 'text/css',
    png: 'image/png', webmanifest: 'application/manifest+json' };
  const server = createServer((req, res) => {
    const path = join(HOSTED, decodeURIComponent(new URL(req.url!, 'http://x').pathname));
    if (!path.startsWith(HOSTED)) return void res.writeHead(403).end();
    try {
      const file = statSync(path).isDirectory() ? join(path, 'index.html') : path;
      res.writeHead(200, { 'Content-Type': types[file.split('.').pop()!] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as { port: number }).port}`,
    stop: () => {
      server.close();
      server.closeAllConnections();
    },
  };
}

test('the hosted build works from a web server and asks it for nothing else', async ({ page }) => {
  const { origin, stop } = await serveHosted();
  try {
    const requests: string[] = [];
    const missing: string[] = [];
    page.on('response', (r) => void (r.status() >= 400 && missing.push(r.url())));
    await openPage(page, requests, `${origin}/`);
    await openImage(page);
    await page.getByRole('tab', { name: info.tabs[1] }).click();
    await page.getByRole('cell', { name: '0201', exact: true }).click();
    await expect(page.locator('#report')).toContainText('0201');
    cli('show', 'demo.raw', '0x44020824', '--pack', '1', '--png', 'show.png');
    expect((await download(page, 'Save PNG')).equals(readFileSync(join(work, 'show.png')))).toBe(true);
    expect(requests.filter((u) => !u.startsWith(`${origin}/`) && !/^(data|blob):/.test(u)))
      .toEqual([]);
    // Nothing it asks for is missing (a favicon, say).
    expect(missing).toEqual([]);
  } finally {
    stop();
  }
});

test('the hosted build installs as an app and opens again with its server gone', async ({ page }) => {
  const { origin, stop } = await serveHosted();
  try {
    await page.goto(`${origin}/`);
    // Its service worker has kept the build and answers for the page.
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    const cdp = await page.context().newCDPSession(page);
    const manifest = await cdp.send('Page.getAppManifest');
    expect(manifest.errors).toEqual([]);
    expect(JSON.parse(manifest.data!)).toMatchObject({ name: 'Quillrake', display: 'standalone' });
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    // The test's browser context is a private one, where no page installs; nothing else stops it.
    expect(installabilityErrors.map((e) => e.errorId).filter((id) => id !== 'in-incognito')).toEqual([]);
  } finally {
    stop();
  }
  // No server now: the page comes from what its worker kept, and works.
  await page.reload();
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  const rows = JSON.parse(cli('list', 'demo.raw', '--pack', '1', '--json')).rows;
  await expect(page.locator('tbody tr')).toHaveCount(rows.length);
  await page.getByRole('cell', { name: '0201', exact: true }).click();
  cli('show', 'demo.raw', '0x44020824', '--pack', '1', '--png', 'show.png');
  expect((await download(page, 'Save PNG')).equals(readFileSync(join(work, 'show.png')))).toBe(true);
});

// ---- Seeing what a change does: another image, a patch before it goes in, the space.

async function choose(page: Page, button: string, path: string): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: button, exact: true }).click();
  await (await chooser).setFiles(path);
}

// The demo image with 0201 of pack 1 replaced in place and 0200 moved into erased space, as the
// command line writes it, and then two bytes of code changed by hand; with the patch of each step.
function changedImage(dir: string): { image: string; patches: string[] } {
  mkdirSync(dir, { recursive: true });
  const wall = join(work, 'all/00_WALLPAPERS/0101.png');
  const run = (from: string, to: string, ...args: string[]) => execFileSync(CLI, ['replace', from,
    '--pack', '1', ...args, '--out', to, '--patch', `${to}.vkp`], { cwd: dir, stdio: 'pipe' });
  copyFileSync(IMAGE, join(dir, 'demo.raw'));
  run('demo.raw', 'one.raw', '--id', '0201', join(SUITE, 'basn3p02.png'));
  run('one.raw', 'two.raw', '--id', '0200', wall, '--free');
  const map = JSON.parse(cli('map', 'demo.raw', '--json'));
  const code = map.regions.find((r: { kind: string; bytes: number }) => r.kind === 'other' && r.bytes > 64);
  const at = parseInt(code.address, 16) + 32;
  const bytes = readFileSync(join(dir, 'two.raw'));
  const offset = at - parseInt(map.base, 16);
  const old = bytes.subarray(offset, offset + 2).toString('hex').toUpperCase();
  bytes[offset] ^= 0x5a;
  bytes[offset + 1] ^= 0xa5;
  writeFileSync(join(dir, 'three.raw'), bytes);
  writeFileSync(join(dir, 'three.vkp'), `${at.toString(16).toUpperCase()}: ${old} ` +
    `${bytes.subarray(offset, offset + 2).toString('hex').toUpperCase()}\r\n`);
  return { image: join(dir, 'three.raw'),
    patches: ['one.raw.vkp', 'two.raw.vkp', 'three.vkp'].map((f) => join(dir, f)) };
}

test('Compare with… lists the changed pictures, shows them before and after, and goes to one', async ({ page }) => {
  const dir = join(work, 'compare');
  const { image } = changedImage(dir);
  const want = JSON.parse(spawnSync(CLI, ['diff', IMAGE, image, '--json'], { encoding: 'utf8' }).stdout);
  expect(want.pictures.length).toBeGreaterThan(0);
  expect(want.other.length).toBeGreaterThan(0);
  await openPage(page);
  await openImage(page);
  await choose(page, 'Compare with…', image);
  const panel = page.getByRole('region', { name: 'Compare with three.raw' });
  await expect(panel).toContainText(`three.raw against this image: ${want.pictures.length} pictures differ; ` +
    `${want.other_bytes} bytes outside pictures differ.`);
  // A row per picture the command line names, by pack and ID, with what changed.
  const rows = panel.getByRole('table', { name: 'Pictures that differ' }).locator('tbody tr');
  await expect(rows).toHaveCount(want.pictures.length);
  const cells = await rows.evaluateAll((trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll('td'), (td) => td.textContent)));
  expect(cells.map((c) => [c[0], c[1]])).toEqual(want.pictures.map(
    (p: { pack_name: string; id: string }) => [p.pack_name, p.id]));
  const moved = want.pictures.findIndex((p: { moved: boolean }) => p.moved);
  expect(cells[moved][2]).toContain('moved');
  expect(cells[moved][6]).toBe(`${want.pictures[moved].before.address} → ${want.pictures[moved].after.address}`);
  const repainted = want.pictures.findIndex((p: { id: string }) => p.id === '0201');
  expect(cells[repainted][3]).toBe(want.pictures[repainted].pixels.toLocaleString('en-US'));
  // Each range outside pictures where it lies.
  await expect(panel.getByRole('list', { name: 'Bytes outside pictures' }).getByRole('listitem'))
    .toHaveText(want.other.map((r: { address: string; bytes: number; where: string }) =>
      new RegExp(`^${r.address} to [0-9A-F]{8}: ${r.bytes.toLocaleString('en-US')} bytes? differs? in ` +
        (r.where === 'other bytes' ? 'code or data no known structure claims$' : `${r.where}$`))));

  // The picture chosen by keyboard, before and after on a checkerboard, then gone to.
  await rows.first().focus();
  for (let k = 0; k < repainted; k++) await page.keyboard.press('ArrowDown');
  await expect(rows.nth(repainted)).toHaveAttribute('aria-selected', 'true');
  await expect(panel.getByRole('img', { name: /^Picture 0201 here, 24 × 24$/ })).toBeVisible();
  await expect(panel.getByRole('img', { name: /^Picture 0201 in three\.raw, / })).toBeVisible();
  await expect(panel).toContainText(`${want.pictures[repainted].pixels.toLocaleString('en-US')} pixels differ`);
  await page.screenshot({ path: join(SHOTS, 'compare.png') });
  await expectAccessible(page, 'a comparison');
  await page.setViewportSize({ width: 390, height: 844 });
  await panel.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, 'compare-phone.png'), fullPage: true });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.keyboard.press('Enter');
  await expect(page.getByRole('tab', { name: info.tabs[1] })).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('#pictures tbody tr[aria-selected="true"] td').first()).toHaveText('0201');
  await expect(page.locator('#report')).toContainText('Picture 0201');

  // The same image, and one whose pack table names a pack otherwise.
  await choose(page, 'Compare with…', IMAGE);
  await expect(page.getByRole('region', { name: 'Compare with demo.raw' }))
    .toContainText('This image and demo.raw are the same.');
  const renamed = readFileSync(IMAGE);
  const name = Buffer.from(info.tabs[3], 'latin1');
  const at = renamed.indexOf(name);
  expect(at).toBeGreaterThan(0);
  renamed[at] = 'X'.charCodeAt(0);
  writeFileSync(join(dir, 'renamed.raw'), renamed);
  await choose(page, 'Compare with…', join(dir, 'renamed.raw'));
  const other = page.getByRole('region', { name: 'Compare with renamed.raw' });
  await expect(other).toContainText('The pack tables differ: the pictures of the packs both images have are compared.');
  await expect(other).toContainText(`Only here: “${info.tabs[3]}”.`);
  await page.getByRole('button', { name: 'Close' }).click();
  await expect(other).toBeHidden();
  // A file that is no image is named as it was chosen.
  await choose(page, 'Compare with…', join(work, 'demo.txt'));
  await expect(page.getByRole('status')).toHaveText(/^demo\.txt: /);
  await expect(page.getByRole('status')).not.toContainText('/tmp/');
});

test('Apply patch… shows what it changes, goes in as one change that Undo takes back, and takes it back on request', async ({ page }) => {
  const dir = join(work, 'apply');
  const { image, patches } = changedImage(dir);
  // Both steps in one text, with a comment of its own and LF endings on some lines.
  const text = Buffer.concat([Buffer.from('; every step\n'), readFileSync(patches[0]),
    Buffer.from(readFileSync(patches[1]).toString('latin1').replace(/\r\n/g, '\n'), 'latin1'),
    readFileSync(patches[2])]);
  writeFileSync(join(dir, 'both.vkp'), text);
  const want = JSON.parse(cli('apply', IMAGE, join(dir, 'both.vkp'), '--out', join(dir, 'cli.raw'), '--json'));
  expect(readFileSync(join(dir, 'cli.raw')).equals(readFileSync(image))).toBe(true);

  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await choose(page, 'Apply patch…', join(dir, 'both.vkp'));
  const panel = page.getByRole('region', { name: 'Apply patch both.vkp' });
  await expect(panel).toContainText(`Applying both.vkp changes ${want.pictures.length} pictures`);
  await expect(panel.locator('#compare-list tbody tr')).toHaveCount(want.pictures.length);
  await expect(panel.getByRole('img', { name: /after the patch/ })).toBeVisible();
  await expect(panel.getByRole('list', { name: 'Bytes outside pictures' }).getByRole('listitem'))
    .toHaveText(want.other.map((r: { address: string }) => new RegExp(`^${r.address} to `)));
  // Nothing has changed yet.
  await expect(page.getByRole('button', { name: 'Undo' })).toBeDisabled();
  await page.screenshot({ path: join(SHOTS, 'patch-preview.png') });
  await expectAccessible(page, 'a patch before it goes in');
  await panel.getByRole('button', { name: 'Apply patch' }).click();
  await expect(page.getByRole('status')).toContainText('Applied both.vkp:');
  await expect(panel).toBeHidden();
  await expect(page).toHaveTitle('Quillrake *');
  expect((await download(page, 'Save image')).equals(readFileSync(image))).toBe(true);
  // Its patch, as Save patch writes it, does with the command line what the page did.
  writeFileSync(join(dir, 'saved.vkp'), await download(page, 'Save patch'));
  cli('apply', IMAGE, join(dir, 'saved.vkp'), '--out', join(dir, 'saved.raw'));
  expect(readFileSync(join(dir, 'saved.raw')).equals(readFileSync(image))).toBe(true);

  // One Undo takes the whole patch back, by keyboard too; Redo applies it again.
  await expect(page.getByRole('button', { name: 'Undo' })).toHaveAttribute('title', 'Undo applying both.vkp');
  await page.locator('#pictures tbody tr[aria-selected="true"]').focus();
  await page.keyboard.press('Control+z');
  await expect(page.getByRole('status')).toHaveText('Undone: applying both.vkp.');
  await expect(page.getByRole('button', { name: 'Undo' })).toBeDisabled();
  await expect(page).toHaveTitle('Quillrake *'); // saved with the patch, now without
  expect((await download(page, 'Save image')).equals(readFileSync(IMAGE))).toBe(true);
  await page.getByRole('button', { name: 'Redo' }).click();
  await expect(page.getByRole('status')).toHaveText('Redone: applying both.vkp.');
  await expect(page).toHaveTitle('Quillrake *');

  // Applied again, it is refused as applied already, and taken back on request.
  await choose(page, 'Apply patch…', join(dir, 'both.vkp'));
  const refused = page.getByRole('region', { name: 'both.vkp does not match this image' });
  await expect(refused).toContainText('both.vkp is applied to this image already: every line finds its new bytes. Nothing was changed.');
  await refused.getByRole('button', { name: 'Take it back instead' }).click();
  const back = page.getByRole('region', { name: 'Take back patch both.vkp' });
  await expect(back).toContainText(`Taking back both.vkp changes ${want.pictures.length} pictures`);
  await back.getByRole('button', { name: 'Take back patch' }).click();
  await expect(page.getByRole('status')).toContainText('Took back both.vkp:');
  expect((await download(page, 'Save image')).equals(readFileSync(IMAGE))).toBe(true);
  // Undo and Redo one step at a time: the take-back, then the patch again.
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByRole('status')).toHaveText('Undone: taking back both.vkp.');
  expect((await download(page, 'Save image')).equals(readFileSync(image))).toBe(true);
});

test('a patch whose old bytes are not in the image is refused with the first lines that differ', async ({ page }) => {
  const dir = join(work, 'mismatch');
  mkdirSync(dir, { recursive: true });
  const bytes = readFileSync(IMAGE);
  const base = parseInt(info.base, 16);
  const hex = (b: Buffer) => b.toString('hex').toUpperCase();
  const at = (address: number, n: number) => bytes.subarray(address - base, address - base + n);
  // Line 2 finds what it expects; lines 3 and 5 do not.
  const a = base + 0x100, b = base + 0x200, c = base + 0x300;
  const wrong = (x: Buffer) => Buffer.from(x.map((v) => v ^ 0xff));
  const lines = [
    '; made by hand',
    `${a.toString(16).toUpperCase()}: ${hex(at(a, 2))} 1234`,
    `${b.toString(16).toUpperCase()}: ${hex(wrong(at(b, 2)))} 5678`,
    '',
    `${c.toString(16).toUpperCase()}: ${hex(wrong(at(c, 1)))} 9A ; a comment`,
  ];
  writeFileSync(join(dir, 'wrong.vkp'), lines.join('\r\n') + '\r\n');

  await openPage(page);
  await openImage(page);
  await choose(page, 'Apply patch…', join(dir, 'wrong.vkp'));
  const panel = page.getByRole('region', { name: 'wrong.vkp does not match this image' });
  await expect(panel).toContainText('2 of 3 lines find other bytes than the old bytes they name. Nothing was changed.');
  const rows = panel.getByRole('table', { name: 'Lines that find other bytes' }).locator('tbody tr');
  await expect.poll(() => rows.evaluateAll((trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll('td'), (td) => td.textContent)))).toEqual([
    ['3', b.toString(16).toUpperCase(), hex(wrong(at(b, 2))), hex(at(b, 2))],
    ['5', c.toString(16).toUpperCase(), hex(wrong(at(c, 1))), hex(at(c, 1))],
  ]);
  await expect(page.getByRole('status')).toHaveClass(/error/);
  await expect(panel.getByRole('button', { name: 'Apply patch' })).toBeHidden();
  await expect(page.getByRole('button', { name: 'Undo' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Save image' })).toBeDisabled();
  await page.screenshot({ path: join(SHOTS, 'patch-refused.png') });
  await expectAccessible(page, 'a refused patch');
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: join(SHOTS, 'patch-refused-phone.png') });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
  // A text that is no patch names its line.
  writeFileSync(join(dir, 'bad.vkp'), '; nothing\nnot a line\n');
  await choose(page, 'Apply patch…', join(dir, 'bad.vkp'));
  await expect(page.getByRole('status')).toHaveText(/^bad\.vkp: line 2: /);
});

test('Space maps the flash by kind, outlines the chosen picture and picks the one clicked', async ({ page }) => {
  const map = JSON.parse(cli('map', 'demo.raw', '--json'));
  const rows = JSON.parse(cli('list', 'demo.raw', '--pack', '1', '--json')).rows;
  await openPage(page);
  await openImage(page);
  await page.getByRole('button', { name: 'Space' }).click();
  await expect(page.getByRole('button', { name: 'Space' })).toHaveAttribute('aria-pressed', 'true');
  const panel = page.getByRole('region', { name: 'Space' });
  const legend = panel.getByRole('table', { name: 'Bytes by kind' }).locator('tbody tr');
  const kinds = Object.entries(map.totals as Record<string, number>).filter(([, n]) => n > 0);
  await expect(legend).toHaveCount(kinds.length);
  const shares = await legend.evaluateAll((trs) => trs.map((tr) =>
    Array.from(tr.querySelectorAll('td'), (td) => td.textContent)));
  expect(shares.map((r) => [r[1], r[2]])).toEqual(kinds.map(([, n]) =>
    [n.toLocaleString('en-US'), `${(100 * n / map.size).toFixed(1)}%`]));
  await expect(panel.getByRole('table', { name: 'Largest erased runs' }).locator('tbody tr td:first-child'))
    .toHaveText(map.largest_erased.map((r: { address: string }) => r.address));

  // A click on picture 0201's bytes chooses it, in its pack; the strip outlines it.
  const target = rows.findIndex((r: string[]) => r[0] === '0201');
  const offset = parseInt(rows[target][6], 16) - parseInt(map.base, 16) + 2;
  const strip = panel.getByRole('slider', { name: 'Place in the flash' });
  const box = (await strip.boundingBox())!;
  const perRow = Math.ceil(map.size / 48);
  await strip.click({ position: { x: (offset % perRow + 0.5) * box.width / perRow,
    y: Math.floor(offset / perRow) * 6 + 3 } });
  await expect(page.getByRole('tab', { name: info.tabs[1] })).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('#pictures tbody tr[aria-selected="true"] td').first()).toHaveText('0201');
  await expect(panel).toContainText(`Picture 0201: ${parseInt(rows[target][7], 16)} bytes at ${rows[target][6]}`);
  await page.screenshot({ path: join(SHOTS, 'space.png') });
  await expectAccessible(page, 'the space');

  // By keyboard: the parts of the flash one by one; Enter on a pack's pictures picks one.
  await strip.focus();
  await page.keyboard.press('Home');
  await expect(strip).toHaveAttribute('aria-valuenow', '0');
  const first = map.regions.findIndex((r: { kind: string }) => r.kind === 'pictures');
  for (let k = 0; k < first; k++) await page.keyboard.press('ArrowRight');
  await expect(strip).toHaveAttribute('aria-valuetext', new RegExp(`^${map.regions[first].address} to .*: pictures of pack ${map.regions[first].pack}`));
  await page.keyboard.press('Enter');
  await expect(page.getByRole('tab', { name: info.tabs[map.regions[first].pack] }))
    .toHaveAttribute('aria-selected', 'true');
  await page.setViewportSize({ width: 390, height: 844 });
  await panel.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, 'space-phone.png'), fullPage: true });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
});
