#!/usr/bin/env bash
# Starts the program from a build folder: the desktop window when a display exists, otherwise
# the loopback server (it prints the address to open in a browser).
set -euo pipefail
build_dir=${1:-build}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build_dir/tavrin_studio" "${@:2}"
fi
echo "No display found: serving the interface over loopback HTTP instead; open the address below." >&2
exec "$build_dir/tavrin_studio" --serve "${@:2}"
