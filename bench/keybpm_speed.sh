#!/usr/bin/env bash
# Key & BPM reading speed in the WebKitGTK window under Xvfb (the test program's page-script runs
# bench/keybpm_speed_page.js), then the same in Chromium (bench/keybpm_speed.mjs).
# Usage: bench/keybpm_speed.sh [BUILD_DIR]   (a build with the tests: tavrin_studio_testhooks)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-build}" && pwd)
if [ -z "${TAVRIN_KEYBPM_SPEED_INNER:-}" ]; then
  export TAVRIN_KEYBPM_SPEED_INNER=1
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$build_dir"
  TAVRIN_BUILD_DIR="$build_dir" node "$here/keybpm_speed.mjs"
  exit
fi
worker=$(cd "$here/../ui/dist/assets" && ls analysis.worker-*.js)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data/com.vantor.tavrin-studio"
printf '{\n  "library_root": null,\n  "onboarding_complete": true\n}' >"$home/data/com.vantor.tavrin-studio/install-target.json"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(TAVRIN_TEST_CAPTURE_PORT="$port" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" \
  XDG_CONFIG_HOME="$home/config" HOME="$home" \
  TAVRIN_TEST_ACTIONS="page-script $here/keybpm_speed_page.js assets/$worker; tray quit" \
  timeout 600 "$build_dir/tavrin_studio_testhooks" 2>&1)
result=$(sed -n 's/^TEST page-script -> //p' <<<"$out")
[ -n "$result" ] || { echo "$out" >&2; exit 1; }
echo "WebKitGTK: $result"
