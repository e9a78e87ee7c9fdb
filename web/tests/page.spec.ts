// The page from disk in Chromium, against the Linux quillrake-cli on the same inputs.
import { test, expect, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { readZip } from '../src/zip';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const CLI = process.env.QUILL_CLI ?? join(ROOT, 'build/quillrake-cli');
const PAGE = pathToFileURL(join(ROOT, 'build-web/dist/quillrake.html')).href;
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

// Every request the page makes, to show that none leaves it.
async function openPage(page: Page, requests: string[] = []): Promise<void> {
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(PAGE);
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
  if (choice) await page.getByRole('dialog').getByRole('button', { name: choice }).click();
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
    const body = page.getByRole('table').locator('tbody tr');
    await expect(body).toHaveCount(rows.length);
    expect(await body.evaluateAll((trs) => trs.map((tr) =>
      Array.from(tr.querySelectorAll('td'), (td) => td.textContent)))).toEqual(rows);
  }
  // Keyboard: the next row by the arrow key.
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await page.locator('tbody tr').first().focus();
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('tbody tr').nth(1)).toHaveAttribute('aria-selected', 'true');
  expect(requests.filter((u) => !/^(file|data|blob):/.test(u))).toEqual([]);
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

  const zip = await readZip(new Uint8Array(await download(page, 'Export all')));
  const expected = tree(join(work, 'all'));
  expect(zip.map((f) => f.path).sort()).toEqual([...expected.keys()].sort());
  for (const f of zip) expect(Buffer.from(f.bytes).equals(expected.get(f.path)!)).toBe(true);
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
  steps.forEach((step, i) => {
    const dir = join(work, `step${i}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(from, join(dir, 'demo.raw'));
    execFileSync(CLI, ['replace', 'demo.raw', '--pack', '1', ...step, '--out', 'out.raw',
      '--patch', 'out.vkp'], { cwd: dir });
    patches.push(readFileSync(join(dir, 'out.vkp')));
    from = join(dir, 'out.raw');
  });

  await openPage(page);
  await openImage(page);
  await page.getByRole('tab', { name: info.tabs[1] }).click();
  await replace(page, '0201', join(SUITE, 'basn3p02.png'));
  await replace(page, '0201', join(SUITE, 'basn2c08.png'), 'Fewer colours');
  await replace(page, '0200', wall, 'Move to erased space');
  await expect(page).toHaveTitle('Quillrake *');

  expect((await download(page, 'Save patch')).equals(Buffer.concat(patches))).toBe(true);
  expect((await download(page, 'Save image')).equals(readFileSync(from))).toBe(true);
});

test('a damaged image and a PNG that is none get a message and keep the open image', async ({ page }) => {
  await openPage(page);
  await openImage(page);
  const damaged = join(work, 'damaged.raw');
  writeFileSync(damaged, readFileSync(IMAGE).subarray(0, 4096));
  await openImage(page, damaged);
  await expect(page.getByRole('status')).toContainText('damaged.raw cannot be opened');
  await expect(page.getByText(info.firmware_name)).toBeVisible();

  await page.getByRole('tab', { name: info.tabs[1] }).click();
  const fake = join(work, 'fake.png');
  writeFileSync(fake, 'not a picture');
  await page.getByRole('cell', { name: '0201', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Replace picture' }).click();
  await (await chooser).setFiles(fake);
  await expect(page.getByRole('status')).toHaveClass(/error/);
  await expect(page.getByRole('status')).toContainText('fake.png');
  await expect(page).toHaveTitle('Quillrake');
  await expect(page.getByRole('tab')).toHaveCount(info.tabs.filter((t: string) => t).length);
});

test('screenshots on a desktop and on a phone', async ({ page }) => {
  for (const [name, width, height] of [['desktop', 1280, 800], ['phone', 390, 844]] as const) {
    await page.setViewportSize({ width, height });
    await openPage(page);
    await page.screenshot({ path: join(SHOTS, `${name}-empty.png`) });
    await openImage(page);
    await page.getByRole('tab', { name: info.tabs[1] }).click();
    await page.getByRole('cell', { name: '0201', exact: true }).click();
    await expect(page.locator('#report')).toContainText('0201');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SHOTS, `${name}.png`) });
  }
});
