#!/usr/bin/env bash
# Builds the web page from a fresh clone, installing what is missing: quillrake-cli for Node
# and the page's core (scripts/web-cli.sh), the npm packages of web/ as its lockfile pins them
# (never a browser download), then the page with Vite: build-web/dist/quillrake.html, one
# self-contained file that works opened from disk, and build-web/dist-hosted/ for a web server.
# It stops before building anything when node is one that those packages do not run on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --web
node scripts/node-engines.cjs web/package-lock.json
bash scripts/web-cli.sh

echo "== page (at $SECONDS s)"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
cd web
# The packages again only when the lockfile has changed since they were installed.
if ! cmp -s package-lock.json node_modules/.quill-installed-lock.json 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.quill-installed-lock.json
fi
npx tsc --noEmit -p .
npx vite build --logLevel warn
QUILL_SINGLE_FILE=1 npx vite build --logLevel warn
mv ../build-web/dist/index.html ../build-web/dist/quillrake.html
echo "Page: $(cd .. && pwd)/build-web/dist/quillrake.html"
