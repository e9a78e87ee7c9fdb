// Two builds of the page into build-web/: the ordinary one for hosting (dist-hosted/) and one
// self-contained HTML file (dist/quillrake.html) that works opened from disk. The core's
// module comes from the WebAssembly build (build-web/cli), its .wasm inlined into the worker.
import { defineConfig } from 'vite';
import { viteSingleFile } from 'vite-plugin-singlefile';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { pwa } from './pwa';

const single = process.env.QUILL_SINGLE_FILE === '1';
const core = fileURLToPath(new URL('../build-web/cli', import.meta.url));

// The core's WebAssembly as a base64 text inside the worker's script: the page fetches nothing.
function coreWasm(): Plugin {
  const id = 'virtual:quillrake-wasm';
  return {
    name: 'quillrake-wasm',
    resolveId: (source) => (source === id ? '\0' + id : null),
    load(loaded) {
      if (loaded !== '\0' + id) return null;
      const file = `${core}/quillrake-web.wasm`;
      this.addWatchFile(file);
      return `export default ${JSON.stringify(readFileSync(file).toString('base64'))};`;
    },
  };
}

export default defineConfig({
  base: './',
  // The hosted build registers its service worker; the single file has none.
  define: { __QUILL_HOSTED__: JSON.stringify(!single) },
  resolve: { alias: { '@core': core } },
  // A classic worker: a page opened from disk may start no module worker.
  worker: { format: 'iife', plugins: () => [coreWasm()] },
  build: {
    outDir: fileURLToPath(new URL(single ? '../build-web/dist' : '../build-web/dist-hosted',
      import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    // The worker carries the core's WebAssembly inlined: one large chunk by design.
    chunkSizeWarningLimit: 4096,
    target: 'es2022',
    // The core's module is CommonJS (emscripten's MODULARIZE) and lies outside node_modules,
    // where Rollup's CommonJS plugin looks by default.
    commonjsOptions: { include: [/node_modules/, /build-web\/cli\/quillrake-web\.js$/] },
  },
  plugins: single ? [viteSingleFile(), pwa(false)] : [pwa(true)],
});
