// The hosted page's service worker: it keeps every file of the build when it is installed, and
// answers the page's requests from them first, so that the page opens again without the
// network. A new build comes with a new list and cache name (web/pwa.ts writes both in); its
// worker takes over at once and drops the old cache, and the next reload shows the new page.
const sw = self as unknown as ServiceWorkerGlobalScope;
declare const QUILL_FILES: string[];
declare const QUILL_CACHE: string;

sw.addEventListener('install', (e) => {
  e.waitUntil(caches.open(QUILL_CACHE).then((c) => c.addAll(QUILL_FILES))
    .then(() => sw.skipWaiting()));
});

sw.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('quillrake-') && k !== QUILL_CACHE)
      .map((k) => caches.delete(k))))
    .then(() => sw.clients.claim()));
});

sw.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET') return;
  e.respondWith((async () => {
    const cache = await caches.open(QUILL_CACHE);
    const kept = await cache.match(e.request, { ignoreSearch: true }) ??
      (e.request.mode === 'navigate' ? await cache.match('./') : undefined);
    return kept ?? fetch(e.request);
  })());
});
