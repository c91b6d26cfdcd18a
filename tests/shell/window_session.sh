#!/usr/bin/env bash
# Runs the test program in a real window under Xvfb, with a session bus and a notification server,
# in the scratch home HOME_DIR (setup marked done, so the page opens on the frame) and on a capture
# port of its own (a Tavrin already running on 9001 would otherwise make this copy ask whether to
# open anyway, and nobody answers under Xvfb). TAVRIN_TEST_* settings pass through; the program's
# output goes to LOG and its exit status is this script's.
# Usage: tests/shell/window_session.sh BUILD_DIR HOME_DIR LOG [PROGRAM_ARGS...]
#        (needs xvfb-run, dbus-run-session, dunst; WINDOW_SCREEN sets the screen, WINDOW_TIMEOUT the limit:
#        the session ends on its last action, "tray quit"; 300 s is a deadline no load reaches)
set -euo pipefail
if [ -z "${TAVRIN_WINDOW_INNER:-}" ]; then
  export TAVRIN_WINDOW_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 ${WINDOW_SCREEN:-1600x1000x24}" bash "$0" "$@"
fi
build_dir=$1 home=$2 log=$3
shift 3
dunst >/dev/null 2>&1 &
dunst_pid=$!
trap 'kill "$dunst_pid" 2>/dev/null || true' EXIT

data="$home/data/com.vantor.tavrin-studio"
mkdir -p "$data"
[ -e "$data/install-target.json" ] || printf '{\n  "library_root": null,\n  "onboarding_complete": true\n}' >"$data/install-target.json"
: "${TAVRIN_TEST_CAPTURE_PORT:=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}"
export TAVRIN_TEST_CAPTURE_PORT
echo "window session: capture port $TAVRIN_TEST_CAPTURE_PORT" >"$log"
status=0
XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" HOME="$home" \
  timeout "${WINDOW_TIMEOUT:-300}" "$build_dir/tavrin_studio_testhooks" "$@" >>"$log" 2>&1 || status=$?
# WINDOW_AFTER runs inside the same session once the program ended (e.g. to read dunst's history).
if [ -n "${WINDOW_AFTER:-}" ]; then bash -c "$WINDOW_AFTER" >>"$log" 2>&1 || true; fi
exit "$status"
