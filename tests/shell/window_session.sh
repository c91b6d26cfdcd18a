# Sourced by the real-window tests after `build_dir` is set: runs the calling script again under a
# session bus and Xvfb, then gives it a throw-away home where first-run setup is done, dunst as the
# notification server, and a capture port of its own (a Tavrin already running on 9001 would otherwise
# make this copy ask whether to open anyway, and nobody answers under Xvfb).
if [ -z "${TAVRIN_WINDOW_INNER:-}" ]; then
  export TAVRIN_WINDOW_INNER=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$build_dir"
fi

artifacts="$build_dir/test-artifacts"
mkdir -p "$artifacts"
home=$(mktemp -d)
trap 'kill "${dunst_pid:-0}" 2>/dev/null || true; rm -rf "$home"' EXIT
dunst >/dev/null 2>&1 &
dunst_pid=$!
data="$home/data/com.vantor.tavrin-studio"
mkdir -p "$data"
printf '{\n  "library_root": null,\n  "onboarding_complete": true\n}' >"$data/install-target.json"
capture_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
