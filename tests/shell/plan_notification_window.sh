#!/usr/bin/env bash
# The real window under Xvfb with dunst as the notification server: Settings → Reminders → "Send test"
# posts the daily studio plan, with today's task in it, and dunst's history shows it.
# Usage: tests/shell/plan_notification_window.sh [BUILD_DIR]   (needs xvfb-run, dbus-run-session, dunst)
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
artifacts="$build_dir/test-artifacts"
mkdir -p "$artifacts"
log="$artifacts/plan-notification.log"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
today=$(date +%F)
status=0
TAVRIN_TEST_ACTIONS="invoke create_planner_task {\"id\":\"plan-1\",\"title\":\"Bounce stems\",\"dueDate\":\"$today\",\"taskType\":\"mix\"};
    click Settings; click Reminders; click Send test; wait-text Test notification sent.; tray quit" \
  WINDOW_AFTER='dunstctl close-all; sleep 0.5; echo "DUNST HISTORY: $(dunstctl history | tr -d "\n")"' \
  bash "$(dirname "$0")/window_session.sh" "$build_dir" "$home" "$log" || status=$?

fail() {
  echo "plan notification: $*" >&2
  echo "--- program output" >&2
  cat "$log" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qF "TEST wait-text Test notification sent. -> shown" "$log" || fail "Settings never said the test was sent"
history=$(grep -F "DUNST HISTORY:" "$log" || true)
echo "$history" | grep -qF "Today’s studio plan" || fail "dunst has no plan notification"
echo "$history" | grep -qF "1 task: Bounce stems" || fail "the plan notification lacks today's task"
echo "plan notification: dunst shows the daily studio plan"
