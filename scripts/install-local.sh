#!/usr/bin/env bash
# Builds the release program and installs it for you alone: the program in ~/.local/bin, its
# desktop entry, icons and metainfo in ~/.local/share. Run it again to update: it builds what
# changed and installs over the earlier copy.
#   scripts/install-local.sh [--prefix DIR] [--build-dir DIR] [--no-deps]
# --prefix installs under DIR instead of ~/.local; --build-dir builds and installs that build
# folder instead of build-release; --no-deps installs no packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$HOME/.local"
build="build-release"
deps=1
while (($#)); do
  case "$1" in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift 2 ;;
    --no-deps) deps=0; shift ;;
    *) echo "install-local: unknown argument $1" >&2; exit 2 ;;
  esac
done

((deps)) && scripts/deps
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null

# The desktop's caches, when their tools are there; the menu finds the entry without them too.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk4-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
  gtk4-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
echo "Installed $prefix/bin/pelko-desktop; start it from your desktop's menu or with that path."
