#!/usr/bin/env bash
# The tests run ClickHouse as a plain process of their own; the package's system service stays
# stopped and is not started at boot.
set -euo pipefail
service=clickhouse-server
status=$(dpkg-query -W -f='${Status}' "$service" 2>/dev/null || true)
[[ "$status" == "install ok installed" ]] || exit 0

SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
if command -v systemctl >/dev/null; then
  if [[ "$(systemctl is-enabled "$service" 2>/dev/null || true)" == enabled ]]; then
    echo "deps: turning off the $service service at boot"
    "${SUDO[@]}" systemctl disable "$service" >/dev/null 2>&1 || true
  fi
  if [[ -d /run/systemd/system ]] && systemctl is-active --quiet "$service"; then
    "${SUDO[@]}" systemctl stop "$service"
  fi
fi
# The System V links, for machines that boot without systemd.
if [[ -x /etc/init.d/$service ]] && compgen -G "/etc/rc[2-5].d/S*$service" >/dev/null; then
  "${SUDO[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
  [[ -d /run/systemd/system ]] || "${SUDO[@]}" /etc/init.d/"$service" stop >/dev/null 2>&1 || true
fi
exit 0
