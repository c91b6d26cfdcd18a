#!/bin/bash
# What the capture receiving thread costs per event, in instructions: `tavrin-cli capture` runs
# under callgrind (one profile per thread) on a fresh library while live-sim replays the knob-turn
# scenario (a heartbeat naming the open set, then 99 parameter changes) at RATE lines/s for
# SECONDS; the thread that ran serve_capture_client is the receiving thread. Instruction counts do
# not depend on the machine's load, so figures taken on a busy machine compare run against run.
# Printed: lines sent, the receiving thread's instructions in all and per line, and its ten costliest
# functions with what they call (inclusive), per line.
# Usage: bench/receive_cost.sh [BUILD_DIR] [RATE] [SECONDS]
set -euo pipefail
build=$(realpath "${1:-build}")
rate=${2:-500}
seconds=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d /tmp/tavrin-receive-cost-XXXXXX)
trap 'rm -rf "$home"' EXIT
# TAVRIN_BENCH_KEEP=<file> keeps the receiving thread's profile there (for callgrind_annotate --tree=caller).
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export HOME=$home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state
(sleep $((seconds + 40))) | valgrind --tool=callgrind --separate-threads=yes \
  --callgrind-out-file="$home/cg.%p" "$build/tavrin-cli" capture --port "$port" --seconds $((seconds + 30)) \
  >"$home/capture.log" 2>&1 &
runner=$!
for _ in $(seq 600); do
  grep -q "TCP listener running" "$home/capture.log" 2>/dev/null && break
  sleep 0.1
done
sent=$("$build/live-sim" "$here/../tests/fixtures/scenarios/knobs.jsonl" --port "$port" --rate "$rate" \
  --seconds "$seconds" 2>&1 | sed -n 's/.*sent \([0-9]*\) lines.*/\1/p')
wait "$runner" || true
profile=$(grep -l "serve_capture_client" "$home"/cg.*-* | head -1)
[ -n "${TAVRIN_BENCH_KEEP:-}" ] && cp "$profile" "$TAVRIN_BENCH_KEEP"
# Valgrind gives a finished thread's number to the next one, so the file may hold other short
# threads too: the receiving thread is what serve_capture_client costs with everything it calls.
total=$(callgrind_annotate --inclusive=yes "$profile" 2>/dev/null |
  awk '/capture_listener::serve_capture_client/ && !n++ { gsub(",", "", $1); print $1 }')
echo "lines sent: $sent at $rate/s; load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "receiving thread: $total instructions, $((total / sent)) per line"
callgrind_annotate --inclusive=yes "$profile" 2>/dev/null | awk -v n="$sent" '
  /^-+$/ { rule++; next }
  rule >= 3 && $1 ~ /^[0-9,]+$/ && shown < 25 {
    ir = $1; gsub(",", "", ir); $1 = ""; $2 = ""; printf "%10d  %s\n", ir / n, substr($0, 1, 160); shown++ }'
