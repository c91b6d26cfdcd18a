#!/usr/bin/env bash
# Key & BPM reading speed in the WebKitGTK window under Xvfb (the test program's `script` action runs
# bench/keybpm_speed_page.js), then the same in Chromium (bench/keybpm_speed.mjs).
# Usage: bench/keybpm_speed.sh [BUILD_DIR]   (a build with the tests: tavrin_studio_testhooks)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-build}" && pwd)
worker=$(cd "$here/../ui/dist/assets" && ls analysis.worker-*.js)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
log="$home/window.log"
TAVRIN_TEST_ACTIONS="script $here/keybpm_speed_page.js assets/$worker; tray quit" WINDOW_TIMEOUT=600 \
  bash "$here/../tests/shell/window_session.sh" "$build_dir" "$home" "$log" || { cat "$log" >&2; exit 1; }
result=$(sed -n 's/^TEST script [^ ]* -> //p' "$log")
[ -n "$result" ] || { cat "$log" >&2; exit 1; }
echo "WebKitGTK: $result"
TAVRIN_BUILD_DIR="$build_dir" node "$here/keybpm_speed.mjs"
