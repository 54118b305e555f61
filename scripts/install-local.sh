#!/usr/bin/env bash
# Builds the release program and installs it for you alone: the program in ~/.local/bin, its
# desktop entry, icons and metainfo in your data folder (~/.local/share, or $XDG_DATA_HOME).
# Run it again to update: it builds what changed and installs over the earlier copy.
#   scripts/install-local.sh [--prefix DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$HOME/.local"
if [[ "${1:-}" == --prefix ]]; then
  prefix=${2:?--prefix needs a folder}
  shift 2
fi
data="${XDG_DATA_HOME:-$HOME/.local/share}"
if [[ "$prefix" == "$HOME/.local" && "$data" != "$HOME/.local/share" ]]; then
  datadir="$data"
else
  datadir="$prefix/share"
fi

scripts/deps
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_DATADIR="$datadir" "$@" >/dev/null
cmake --build build-release --parallel "$(nproc)"
cmake --install build-release --strip >/dev/null

# The desktop's caches, when their tools are there; the menu finds the entry without them too.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$datadir/applications" || true
fi
if command -v gtk4-update-icon-cache >/dev/null && [[ -f "$datadir/icons/hicolor/index.theme" ]]; then
  gtk4-update-icon-cache -q -t "$datadir/icons/hicolor" || true
fi
echo "Installed $prefix/bin/pelko-desktop; start it from the menu or with that path."
