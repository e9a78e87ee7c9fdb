// Speed of the page in Chromium on a large image: opening it until its first pack is listed and
// until its first picture shows, and "Export all" until its ZIP is saved. Usage:
// node bench/speed.mjs IMAGE [--open-only] [--at-once] (bench/web-speed.sh writes the large workload and
// sets the native run beside it). Prints one JSON line of milliseconds.
//
// The open is timed inside the page, from the file input's change (the file chosen) to the
// first pack's rows in the table and to the decoded preview, so that Playwright's handing over
// of the file is not counted. The page is first left alone for a second, as a person choosing
// a file leaves it: the core starts, and makes ready what opening needs, meanwhile. With
// --at-once the file is chosen as soon as the page has loaded, while the core still starts.
import { chromium } from 'playwright-core';
import { fileURLToPath, pathToFileURL } from 'node:url';

const image = process.argv[2];
const openOnly = process.argv.includes('--open-only');
// QUILL_PAGE: another build of the page to time (one of an earlier commit, say).
const page = pathToFileURL(process.env.QUILL_PAGE || fileURLToPath(
  new URL('../../build-web/dist/quillrake.html', import.meta.url))).href;
const browser = await chromium.launch({
  executablePath: process.env.QUILL_CHROMIUM ?? '/usr/bin/chromium',
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});
try {
  const tab = await browser.newPage({ acceptDownloads: true });
  if (process.env.QUILL_SPEED_LOG) tab.on('console', (m) => console.log(m.text()));
  await tab.addInitScript(() => {
    document.addEventListener('change', (e) => {
      if (e.target.id === 'open-file') window.quillChosen = performance.now();
    }, true);
  });
  await tab.goto(page);
  if (!process.argv.includes('--at-once')) await tab.waitForTimeout(1000);
  const chooser = tab.waitForEvent('filechooser');
  await tab.getByRole('button', { name: 'Open image' }).click();
  await (await chooser).setFiles(image);
  const name = image.split('/').pop();
  // Listed: the status names the file and the table holds the first pack's rows.
  const listed = await tab.waitForFunction((file) => {
    const status = document.getElementById('status').textContent;
    const rows = document.querySelectorAll('#pictures tbody tr').length;
    return status.startsWith(`${file}:`) && rows > 0 && performance.now() - window.quillChosen;
  }, name, { timeout: 120_000, polling: 5 });
  const shown = await tab.waitForFunction(() => {
    const img = document.getElementById('picture');
    return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0 &&
      performance.now() - window.quillChosen;
  }, null, { timeout: 120_000, polling: 5 });
  const open = { listed_ms: Math.round(await listed.jsonValue()),
    open_ms: Math.round(await shown.jsonValue()) };
  if (openOnly) {
    console.log(JSON.stringify(open));
  } else {
    const download = tab.waitForEvent('download', { timeout: 600_000 });
    const exportStart = Date.now();
    await tab.getByRole('button', { name: 'Export all' }).click();
    await (await download).path();
    console.log(JSON.stringify({ ...open, export_all_ms: Date.now() - exportStart }));
  }
} finally {
  await browser.close();
}
