// The page's offline copy: every file of the page is kept in the browser's cache as it is
// fetched, and a visit is served from there first (so a second visit starts with the network
// off), while the network brings the cache up to date for the next one. Files from other hosts
// (a link's disk images) and the benchmark page are never kept.
"use strict";

const CACHE = "vorn-page";
const PAGE_FILES = ["./", "index.html", "page.js", "page.css", "vorn.js", "vorn.wasm",
                    "manifest.webmanifest", "icon-192.png", "icon-512.png",
                    "demo/vorn.bin", "demo/startup.txt", "demo/demo.dsk"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(PAGE_FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin || url.search) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    const kept = await cache.match(event.request, { ignoreSearch: true });
    const fresh = fetch(event.request).then((response) => {
      if (response.ok) cache.put(event.request, response.clone());
      return response;
    });
    if (kept) {
      event.waitUntil(fresh.catch(() => {}));
      return kept;
    }
    return fresh;
  }));
});
