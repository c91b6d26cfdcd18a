#!/usr/bin/env bash
# `make dev`: the interface from Vite's development server (http://localhost:1420/, hot reload over
# ws://localhost:1421) under the development policy, its commands and events forwarded to a
# program serving door 2. The program itself is unchanged: it always serves its embedded assets.
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

serving=$(mktemp)
trap 'kill "${core_pid:-0}" 2>/dev/null || true; rm -f "$serving"' EXIT
"$build_dir/tavrin_studio" --serve >"$serving" &
core_pid=$!
for _ in $(seq 1 100); do
  grep -q "serving at http://" "$serving" && break
  kill -0 "$core_pid" 2>/dev/null || { cat "$serving" >&2; echo "dev: the program stopped" >&2; exit 1; }
  sleep 0.1
done
line=$(grep -m1 "serving at http://" "$serving") || { echo "dev: the program did not start serving" >&2; exit 1; }
address=${line#*serving at }
door=${address%%/#token=*}
token=${address#*#token=}

echo "Tavrin Studio (development) at http://localhost:1420/#token=$token"
cd "$root/ui"
TAVRIN_DEV_DOOR="$door" TAVRIN_DEV_POLICY="$("$build_dir/tavrin-cli" dev-policy)" npx vite --port 1420 --strictPort
