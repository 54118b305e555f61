#!/usr/bin/env bash
# Installs the web UI's npm packages from the committed lock, when they are missing or older than it.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
if ! command -v npm >/dev/null; then
  echo "deps: npm not found; the web UI is not built and its tests are skipped" >&2
  exit 0
fi
if [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi
