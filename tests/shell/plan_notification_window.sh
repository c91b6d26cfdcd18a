#!/usr/bin/env bash
# The real window under Xvfb with dunst as the notification server: Settings → Reminders → "Send test"
# posts the daily studio plan, with today's task in it, and dunst's history shows it.
# Usage: tests/shell/plan_notification_window.sh [BUILD_DIR]   (needs xvfb-run, dbus-run-session, dunst)
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
source "$(dirname "$0")/window_session.sh"
today=$(date +%F)
status=0
TAVRIN_TEST_CAPTURE_PORT="$capture_port" XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_CONFIG_HOME="$home/config" HOME="$home" \
  TAVRIN_TEST_ACTIONS="invoke create_planner_task {\"id\":\"plan-1\",\"title\":\"Bounce stems\",\"dueDate\":\"$today\",\"taskType\":\"mix\"};
    click Settings; click Reminders; click Send test; wait-text Test notification sent.; tray quit" \
  timeout 90 "$build_dir/tavrin_studio_testhooks" >"$artifacts/plan-notification.log" 2>&1 || status=$?

fail() {
  echo "plan notification: $*" >&2
  echo "--- program output" >&2
  cat "$artifacts/plan-notification.log" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qF "TEST wait-text Test notification sent. -> shown" "$artifacts/plan-notification.log" || fail "Settings never said the test was sent"
dunstctl close-all
sleep 0.5
history=$(dunstctl history)
echo "$history" | grep -qF "Today’s studio plan" || fail "dunst has no plan notification: $history"
echo "$history" | grep -qF "1 task: Bounce stems" || fail "the plan notification lacks today's task: $history"
echo "plan notification: dunst shows the daily studio plan"
