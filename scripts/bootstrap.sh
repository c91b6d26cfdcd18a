#!/usr/bin/env bash
# Installs every Debian package and npm dependency the project needs.
# Idempotent and quiet when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config git lld
  # core libraries
  libsqlite3-dev sqlite3 nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev
  zlib1g-dev libdeflate-dev libexpat1-dev libzip-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev libcpp-httplib-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libmp3lame-dev
  libqrencode-dev libicu-dev libasio-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev minisign python3 ffmpeg lame
  xvfb xauth dbus dunst xdotool webkit2gtk-driver chromium desktop-file-utils
  unzip shared-mime-info faketime librsvg2-bin zbar-tools curl
  # interface toolchain
  nodejs npm
)

# One query for all packages: a no-op `make` should not spend seconds here.
declare -A installed=()
while read -r name; do installed[$name]=1; done < <(
  dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null | awk '/ install ok installed$/ { print $1 }')
missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do [ -n "${installed[$p]:-}" ] || missing+=("$p"); done
# The machine image may bring its own Node.js; only install Debian's when none is there.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
waited=""
# apt-get, waiting up to 10 minutes while another program holds the package lock (a fresh desktop
# often installs its own updates at first boot).
apt_get() {
  local deadline=$((SECONDS + 600)) errors
  while true; do
    errors=$($SUDO apt-get "$@" 2>&1 >/dev/null) && return 0
    if ! grep -q "Could not get lock" <<<"$errors"; then
      printf '%s\n' "$errors" >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      printf '%s\nbootstrap: the package lock is still held after 10 minutes; run make again once the other install has finished\n' \
        "$errors" >&2
      return 1
    fi
    if [ -z "$waited" ]; then
      echo "bootstrap: another program is installing packages; waiting for it to finish (up to 10 minutes)"
      waited=1
    fi
    sleep 5
  done
}

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm dependencies of the interface, only when the lock file changed since the last install.
if [ -f ui/package.json ]; then
  stamp=ui/node_modules/.bootstrap-stamp
  lock=ui/package-lock.json
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ] || [ ui/package.json -nt "$stamp" ]; then
    echo "bootstrap: installing interface dependencies"
    if [ -f "$lock" ]; then (cd ui && npm ci --no-audit --no-fund --loglevel=error); \
    else (cd ui && npm install --no-audit --no-fund --loglevel=error); fi
    touch "$stamp"
  fi
fi

# npm dependencies of the browser end-to-end tests (playwright-core drives Debian's chromium).
if [ -f tests/e2e/package.json ]; then
  stamp=tests/e2e/node_modules/.bootstrap-stamp
  lock=tests/e2e/package-lock.json
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ] || [ tests/e2e/package.json -nt "$stamp" ]; then
    echo "bootstrap: installing end-to-end test dependencies"
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
