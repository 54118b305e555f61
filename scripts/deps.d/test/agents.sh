#!/usr/bin/env bash
# Installs the pinned agent programs (claude, codex) that the tests run against a loopback fake of
# their model APIs, into tests/agents/node_modules. Safe to run again: npm ci runs only when the
# installed tree does not match the lock file or a program does not start.
set -euo pipefail
cd "$(dirname "$0")/../../../tests/agents"

if ! command -v npm >/dev/null 2>&1; then
  echo "agents: installing nodejs and npm"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

programs_start() {
  HOME="$PWD/node_modules/.home" node_modules/.bin/claude --version >/dev/null 2>&1 &&
    CODEX_HOME="$PWD/node_modules/.home" node_modules/.bin/codex --version >/dev/null 2>&1
}

# True when every pinned package is installed at its pinned version.
pinned_installed() {
  node -e '
    const deps = require("./package.json").dependencies;
    for (const [name, version] of Object.entries(deps)) {
      let installed;
      try { installed = require(`./node_modules/${name}/package.json`).version; } catch { process.exit(1); }
      if (installed !== version) process.exit(1);
    }'
}

if pinned_installed && programs_start; then
  exit 0
fi

echo "agents: installing the pinned agent programs"
npm ci --no-audit --no-fund --loglevel=error
# The claude package puts its native program in place from a post-install step; run it again in
# case this npm skipped install scripts.
if ! HOME="$PWD/node_modules/.home" node_modules/.bin/claude --version >/dev/null 2>&1; then
  (cd node_modules/@anthropic-ai/claude-code && node install.cjs)
fi
mkdir -p node_modules/.home
programs_start || { echo "agents: the agent programs do not start" >&2; exit 1; }
