#!/usr/bin/env bash
# Starts the real window under Xvfb with a session bus and a notification server, lets the page
# come up, drives it through door 1 and saves a screenshot to BUILD/test-artifacts/window.png.
# Usage: tests/shell/smoke_window.sh [BUILD_DIR]   (needs xvfb-run, dbus-run-session, dunst)
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
if [ -z "${TAVRIN_SMOKE_INNER:-}" ]; then
  export TAVRIN_SMOKE_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$build_dir"
fi

artifacts="$build_dir/test-artifacts"
mkdir -p "$artifacts"
rm -f "$artifacts/window.png" "$artifacts/window-900x600.png"
home=$(mktemp -d)
trap 'kill "${dunst_pid:-0}" 2>/dev/null || true; rm -rf "$home"' EXIT
dunst >/dev/null 2>&1 &
dunst_pid=$!

data="$home/data/com.vantor.tavrin-studio"
# Setup already done, so the screenshot shows the frame a producer works in, not first-run setup.
mkdir -p "$data"
printf '{\n  "library_root": null,\n  "onboarding_complete": true\n}' >"$data/install-target.json"
# A capture port of its own: a Tavrin already running on 9001 (`make run`) would otherwise make
# this copy ask whether to open anyway, and nobody answers under Xvfb.
capture_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
scenario="$(cd "$(dirname "$0")/../fixtures/scenarios" && pwd)/live_opened.jsonl"
TAVRIN_TEST_LIVE_SIM="$build_dir/live-sim" TAVRIN_TEST_CAPTURE_PORT="$capture_port" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" HOME="$home" \
  TAVRIN_TEST_ACTIONS="size; resize 400 300; size;
    invoke set_keep_in_tray {\"enabled\":true}; invoke get_keep_in_tray {}; invoke nope {};
    invoke plugin:app|version {}; invoke plugin:window|close {}; icon;
    snapshot $artifacts/window-900x600.png; resize 1280 800; report-screenshot; text; snapshot $artifacts/window.png; close; visible;
    live-sim $scenario; visible; invoke set_open_with_ableton {\"enabled\":false}; close; live-sim $scenario; visible;
    close; tray quit" \
  timeout 90 "$build_dir/tavrin_studio_testhooks" --from-ableton >"$artifacts/window.log" 2>&1 || status=$?

fail() {
  echo "smoke: $*" >&2
  echo "--- program output" >&2
  cat "$artifacts/window.log" >&2
  exit 1
}
expect() { grep -qF -- "$1" "$artifacts/window.log" || fail "missing line: $1"; }

[ "$status" -eq 0 ] || fail "exit status $status (expected 0 after Quit Tavrin)"
expect "Starting Tavrin Studio backend... (PID "
expect "Tavrin Studio: opened by Ableton."
expect "Starting capture listener on 127.0.0.1:$capture_port"
# The page is up: either it called the core itself, or it loaded and stayed quiet.
grep -qE "Interface (connected \(first command: |loaded; it has sent no command yet)" "$artifacts/window.log" ||
  fail "the page never came up"
expect "TEST window size: 1280x800 title: Tavrin"
expect "TEST window size: 900x600 title: Tavrin"
expect "TEST invoke set_keep_in_tray -> 200 true"
expect "TEST invoke get_keep_in_tray -> 200 true"
expect "TEST invoke nope -> 404 Command nope not found"
expect "TEST invoke plugin:app|version -> 200 \"1.1.1\""
expect "TEST invoke plugin:window|close -> 403 Command plugin:window|close not allowed by ACL"
expect "TEST window icon: 32x32"
expect "TEST report screenshot -> ffd8 1280x800 fits the web view"
expect "report screenshot captured ("
# The frame, not setup: the page read the core's "true" from is_onboarding_complete as JSON.
expect "TEST page text -> T Tavrin Studio « Projects Your songs Changelog"
expect "Ableton not connected PROJECT LIBRARY Projects"
expect "TEST snapshot saved $artifacts/window-900x600.png"
expect "TEST snapshot saved $artifacts/window.png"
expect "TEST window visible: no"
# Live starting shows the hidden window once; with the switch off it stays hidden.
expect "TEST window visible: yes"
[ "$(grep -c "Tavrin Studio: Ableton started; showing the window." "$artifacts/window.log")" = 1 ] ||
  fail "expected exactly one 'Ableton started' line"
[ "$(grep "TEST window visible" "$artifacts/window.log" | tr '\n' ' ')" = \
  "TEST window visible: no TEST window visible: yes TEST window visible: no " ] || fail "window visibility sequence differs"
[ -s "$artifacts/window.png" ] || fail "no screenshot"
[ -s "$artifacts/window-900x600.png" ] || fail "no screenshot at the smallest window size"
[ -f "$data/tavrin-studio.sqlite" ] || fail "no database"
[ "$(cat "$data/close-to-tray.json")" = "$(printf '{\n  "keep_in_tray": true\n}')" ] || fail "close-to-tray.json differs"
[ "$(cat "$data/tray-hint-shown")" = "1" ] || fail "tray notice marker missing"
echo "smoke: window test passed (screenshot: $artifacts/window.png)"
