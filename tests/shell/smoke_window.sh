#!/usr/bin/env bash
# Starts the real window under Xvfb (tests/shell/window_session.sh), lets the page come up,
# drives it through door 1 and saves a screenshot to BUILD/test-artifacts/window.png.
# Usage: tests/shell/smoke_window.sh [BUILD_DIR]   (needs xvfb-run, dbus-run-session, dunst)
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
artifacts="$build_dir/test-artifacts"
mkdir -p "$artifacts"
rm -f "$artifacts/window.png" "$artifacts/window-900x600.png"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
data="$home/data/com.vantor.tavrin-studio"
capture_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
status=0
scenario="$(cd "$(dirname "$0")/../fixtures/scenarios" && pwd)/live_opened.jsonl"
TAVRIN_TEST_LIVE_SIM="$build_dir/live-sim" TAVRIN_TEST_CAPTURE_PORT="$capture_port" \
  TAVRIN_TEST_ACTIONS="size; resize 400 300; size;
    invoke set_keep_in_tray {\"enabled\":true}; invoke get_keep_in_tray {}; invoke nope {};
    invoke plugin:app|version {}; invoke plugin:window|close {}; icon;
    snapshot $artifacts/window-900x600.png; resize 1280 800; report-screenshot; text; snapshot $artifacts/window.png; click Skip tour; open Organizer; snapshot $artifacts/window-organizer.png; close; visible;
    live-sim $scenario; visible; invoke set_open_with_ableton {\"enabled\":false}; close; live-sim $scenario; visible;
    close; tray quit" \
  bash "$(dirname "$0")/window_session.sh" "$build_dir" "$home" "$artifacts/window.log" --from-ableton || status=$?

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
# Its first screen painted, as the page reports it after mounting (the line above comes before any drawing).
expect "First screen shown"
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
expect "TEST click Skip tour -> clicked"
expect "TEST open Organizer -> Organizer ? Releases New release"
expect "TEST snapshot saved $artifacts/window-organizer.png"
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
