#!/usr/bin/env bash
# Starts the fake share service in the background for CTest (start PORT PIDFILE), waiting until it
# answers, or stops the one it started (stop PORT PIDFILE).
set -euo pipefail
action=$1 port=$2 pidfile=$3
here=$(cd "$(dirname "$0")" && pwd)
if [[ $action == stop ]]; then
  [[ -f $pidfile ]] && kill "$(cat "$pidfile")" 2>/dev/null || true
  rm -f "$pidfile"
  exit 0
fi
if [[ -f $pidfile ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then kill "$(cat "$pidfile")"; sleep 0.2; fi
python3 "$here/share_service.py" --port "$port" >/dev/null 2>&1 &
echo $! >"$pidfile"
for _ in $(seq 1 50); do
  if python3 -c "import urllib.request,sys; urllib.request.urlopen(urllib.request.Request('http://127.0.0.1:$port/__fake/reset', method='POST'), timeout=1)" 2>/dev/null; then
    exit 0
  fi
  kill -0 "$(cat "$pidfile")" 2>/dev/null || { echo "the fake share service did not start (port $port taken?)"; exit 1; }
  sleep 0.1
done
echo "the fake share service did not answer on port $port"
exit 1
