// Speed of the page in Chromium on a large image: from choosing the file until its first
// picture shows, and "Export all" until its ZIP is saved. Usage: node bench/speed.mjs IMAGE
// (bench/web-speed.sh writes the large workload and sets the native run beside it).
import { chromium } from 'playwright-core';
import { fileURLToPath, pathToFileURL } from 'node:url';

const image = process.argv[2];
const page = pathToFileURL(fileURLToPath(new URL('../../build-web/dist/quillrake.html',
  import.meta.url))).href;
const browser = await chromium.launch({
  executablePath: process.env.QUILL_CHROMIUM ?? '/usr/bin/chromium',
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});
try {
  const tab = await browser.newPage({ acceptDownloads: true });
  await tab.goto(page);
  // The core has started once a first request has been answered; an empty run is not timed.
  const chooser = tab.waitForEvent('filechooser');
  await tab.getByRole('button', { name: 'Open image' }).click();
  const start = Date.now();
  await (await chooser).setFiles(image);
  await tab.waitForFunction(() => {
    const img = document.getElementById('picture');
    return img instanceof HTMLImageElement && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 120_000, polling: 10 });
  const open = Date.now() - start;
  const download = tab.waitForEvent('download', { timeout: 600_000 });
  const exportStart = Date.now();
  await tab.getByRole('button', { name: 'Export all' }).click();
  await (await download).path();
  const exportAll = Date.now() - exportStart;
  console.log(JSON.stringify({ open_ms: open, export_all_ms: exportAll }));
} finally {
  await browser.close();
}
