// The page's icon, in both builds, and what makes the hosted build an installable page that
// works offline: a web app manifest, its icons, and a service worker (src/sw.ts) that keeps
// every file of the build. The self-contained file gets the icon alone, inline.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { transformWithEsbuild, type Plugin } from 'vite';

// The icon: a framed picture, drawn in pixels as the pictures the page shows are.
const ICON = [
  '................',
  '................',
  '................',
  '..############..',
  '..#..........#..',
  '..#.......oo.#..',
  '..#.......oo.#..',
  '..#..........#..',
  '..#....#.....#..',
  '..#...###....#..',
  '..#..#####.#.#..',
  '..#.##########..',
  '..############..',
  '..############..',
  '................',
  '................',
];
const COLOURS: Record<string, number[]> = {
  '.': [0x2f, 0x5f, 0xd0], '#': [0xff, 0xff, 0xff], o: [0xff, 0xd2, 0x5a],
};
const BACKGROUND = '#2f5fd0';

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function chunk(type: string, data: Buffer): Buffer {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  let c = 0xffffffff;
  for (const b of body) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, body.length + 4);
  return out;
}

// The icon as an RGB PNG of size × size pixels (a multiple of 16).
export function iconPng(size: number): Buffer {
  const scale = size / ICON.length;
  const rows = Buffer.alloc(size * (1 + 3 * size));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const cell = ICON[Math.floor(y / scale)][Math.floor(x / scale)] ?? '.';
      rows.set(COLOURS[cell], y * (1 + 3 * size) + 1 + 3 * x);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

export function pwa(hosted: boolean): Plugin {
  return {
    name: 'quillrake-pwa',
    // After Vite has written the HTML, so that the service worker's list holds it.
    enforce: 'post',
    transformIndexHtml() {
      const tags = [{ tag: 'link', injectTo: 'head' as const, attrs: { rel: 'icon', type: 'image/png',
        href: `data:image/png;base64,${iconPng(32).toString('base64')}` } }];
      if (!hosted) return tags;
      return [...tags,
        { tag: 'link', injectTo: 'head' as const, attrs: { rel: 'manifest', href: 'manifest.webmanifest' } },
        { tag: 'meta', injectTo: 'head' as const, attrs: { name: 'theme-color', content: BACKGROUND } }];
    },
    async generateBundle(_, bundle) {
      if (!hosted) return;
      const icons = [192, 512].map((size) => ({ size, name: `icon-${size}.png` }));
      for (const { size, name } of icons) {
        this.emitFile({ type: 'asset', fileName: name, source: iconPng(size) });
      }
      this.emitFile({ type: 'asset', fileName: 'manifest.webmanifest', source: JSON.stringify({
        name: 'Quillrake',
        short_name: 'Quillrake',
        description: 'Opens firmware images, shows and exports their pictures, replaces them and ' +
          'writes patches, on this computer alone.',
        start_url: './',
        scope: './',
        display: 'standalone',
        background_color: '#ffffff',
        theme_color: BACKGROUND,
        icons: icons.map(({ size, name }) => ({ src: name, sizes: `${size}x${size}`, type: 'image/png' })),
      }, null, 2) });
      // Every file of the build, and a cache name that changes whenever one of them does.
      const files = Object.keys(bundle).sort();
      const hash = createHash('sha256');
      for (const name of files) {
        const item = bundle[name];
        hash.update(name).update(item.type === 'chunk' ? item.code : item.source);
      }
      const source = readFileSync(new URL('src/sw.ts', import.meta.url), 'utf8');
      const sw = await transformWithEsbuild(source, 'sw.ts', {
        define: {
          QUILL_FILES: JSON.stringify(['./', ...files]),
          QUILL_CACHE: JSON.stringify(`quillrake-${hash.digest('hex').slice(0, 16)}`),
        },
      });
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: sw.code });
    },
  };
}
