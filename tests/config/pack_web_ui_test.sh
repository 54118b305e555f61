#!/usr/bin/env bash
# Runs the build step that packs the web UI against a small stand-in ui/ folder:
# with package.json and node_modules it runs `npm run build` and packs dist/; without
# node_modules, or with MODE=OFF, it packs the placeholder page; a failing build fails the step.
set -euo pipefail
packer=$1 brotli=$2 script=$3 placeholder=$4
command -v npm >/dev/null || { echo "npm not found"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ui=$work/ui
mkdir -p "$ui/node_modules"
cat >"$ui/package.json" <<'JSON'
{ "name": "stand-in", "private": true, "scripts": { "build": "node build.js" } }
JSON
cat >"$ui/build.js" <<'JS'
const fs = require("fs");
fs.mkdirSync("dist/assets", { recursive: true });
fs.writeFileSync("dist/index.html", '<!doctype html><script type="module" src="/assets/index-Xy12_-ab.js"></script>');
fs.writeFileSync("dist/assets/index-Xy12_-ab.js", "export const built = true;");
JS

pack() {
  cmake -DUI_DIR="$ui" -DPLACEHOLDER="$placeholder" -DNPM="$(command -v npm)" -DPACKER="$packer" \
    -DBROTLI="$brotli" -DOUT="$work/out.cpp" -DSYMBOL=stand_in -DMODE="$1" -P "$script"
}

pack AUTO >/dev/null
grep -q '"/assets/index-Xy12_-ab.js"' "$work/out.cpp" || { echo "built UI not packed"; exit 1; }
grep -q 'const AssetTable& stand_in()' "$work/out.cpp" || { echo "symbol missing"; exit 1; }

pack OFF >/dev/null
! grep -q 'index-Xy12_-ab.js' "$work/out.cpp" || { echo "MODE=OFF packed the UI"; exit 1; }

rm -rf "$ui/node_modules" "$ui/dist"
pack AUTO >/dev/null
[[ ! -d "$ui/dist" ]] || { echo "built without node_modules"; exit 1; }
grep -q '"/index.html"' "$work/out.cpp" || { echo "placeholder not packed"; exit 1; }
! grep -q 'index-Xy12_-ab.js' "$work/out.cpp" || { echo "stale UI packed"; exit 1; }

mkdir -p "$ui/node_modules"
echo 'process.exit(3)' >"$ui/build.js"
if pack AUTO >/dev/null 2>&1; then echo "a failed UI build passed"; exit 1; fi
echo "pack_web_ui: all cases passed"
