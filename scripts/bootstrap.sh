#!/usr/bin/env bash
# Installs the Debian packages and npm dependencies the project needs: what the program needs to
# build and run (`make run`), and with --tests also what the tests and benchmarks need (`make test`).
# With --current (CI) it also brings the listed packages already installed to the versions a fresh
# machine gets now, security updates among them.
# Idempotent and quiet when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=""
current=""
for option in "$@"; do
  case $option in
    --tests) with_tests=1 ;;
    --current) current=1 ;;
    *) echo "bootstrap: unknown option $option (known: --tests, --current)" >&2; exit 2 ;;
  esac
done

DEBIAN_PACKAGES=(
  # build
  cmake ninja-build g++ make pkg-config git lld
  # core libraries
  libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev
  zlib1g-dev libdeflate-dev libexpat1-dev libzip-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev libcpp-httplib-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libmp3lame-dev
  libqrencode-dev libicu-dev libasio-dev
  # desktop shell (and `make install`: the menu entry and the .als file type)
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav desktop-file-utils shared-mime-info
  # interface toolchain
  nodejs npm
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev minisign python3 sqlite3 ffmpeg lame
  xvfb xauth dbus dunst xdotool webkit2gtk-driver chromium
  unzip faketime librsvg2-bin zbar-tools curl strace
)
[ -z "$with_tests" ] || DEBIAN_PACKAGES+=("${TEST_PACKAGES[@]}")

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
# apt-get with its progress: the status lines it writes (APT::Status-Fd=1; dpkg's own chatter on the
# same output is dropped) become one line per tenth of the download and of the set-up. Waits up to
# 10 minutes while another program holds the package lock (a fresh desktop often installs its own
# updates at first boot).
apt_get() {
  local deadline=$((SECONDS + 600)) errors
  errors=$(mktemp)
  while true; do
    if $SUDO apt-get -o APT::Status-Fd=1 "$@" 2>"$errors" | show_progress; then
      rm -f "$errors"
      return 0
    fi
    if ! grep -q "Could not get lock" "$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    if ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      echo "bootstrap: the package lock is still held after 10 minutes; run make again once the other install has finished" >&2
      return 1
    fi
    if [ -z "$waited" ]; then
      echo "bootstrap: another program is installing packages; waiting for it to finish (up to 10 minutes)"
      waited=1
    fi
    sleep 5
  done
}
show_progress() {
  awk '
    function show(stage, what, percent, detail) {
      if (stage != current) { current = stage; shown = -1 }
      if (int(percent / 10) <= shown) return
      shown = int(percent / 10)
      printf "bootstrap:   %s %3d %%  %s\n", what, percent, detail
      fflush()
    }
    /^dlstatus:/ { split($0, f, ":"); show("dl", "downloading", f[3], substr($0, length(f[1] f[2] f[3]) + 4)) }
    /^pmstatus:/ && match($0, /:[0-9]+(\.[0-9]+)?:/) {
      show("pm", "setting up ", substr($0, RSTART + 1, RLENGTH - 2), substr($0, RSTART + RLENGTH))
    }'
}

if ((${#missing[@]})); then
  echo "bootstrap: ${#missing[@]} Debian packages are missing: ${missing[*]}"
  [ -z "$SUDO" ] || echo "bootstrap: installing them needs administrator rights: sudo asks for your password"
  export DEBIAN_FRONTEND=noninteractive
  echo "bootstrap: step 1 of 3: updating the package lists"
  apt_get update -qq
  # What apt will fetch, with everything the missing packages depend on.
  read -r count megabytes < <(apt-get --print-uris -qq install -y --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk "/^'/ { n++; bytes += \$3 } END { printf \"%d %d\\n\", n, bytes / 1000000 }") || true
  what="the packages"
  [ "${count:-0}" -eq 0 ] || what="$count packages ($megabytes MB, with everything they depend on)"
  echo "bootstrap: step 2 of 3: downloading $what; step 3 of 3 unpacks and sets them up"
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
  echo "bootstrap: Debian packages installed; next: the npm packages, then the build"
fi

# A machine set up earlier keeps the versions it got then; a fresh one gets today's (an older
# libexpat1 once hid a fault that every fresh Debian 12 showed). Only the lists are fetched when
# nothing is out of date.
if [ -n "$current" ]; then
  export DEBIAN_FRONTEND=noninteractive
  echo "bootstrap: updating the package lists to compare the installed versions with the current ones"
  apt_get update -qq
  listed=$(printf '%s\n' "${DEBIAN_PACKAGES[@]}")
  outdated=()
  while read -r name; do
    if grep -qxF "$name" <<<"$listed"; then outdated+=("$name"); fi
  done < <(apt list --upgradable 2>/dev/null | awk -F/ 'NF > 1 { print $1 }')
  if ((${#outdated[@]})); then
    echo "bootstrap: ${#outdated[@]} Debian packages have newer versions: ${outdated[*]}"
    apt_get install -y -qq --no-install-recommends --only-upgrade "${outdated[@]}"
    echo "bootstrap: Debian packages brought up to date"
  else
    echo "bootstrap: the Debian packages are at their current versions"
  fi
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
if [ -n "$with_tests" ] && [ -f tests/e2e/package.json ]; then
  stamp=tests/e2e/node_modules/.bootstrap-stamp
  lock=tests/e2e/package-lock.json
  if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ] || [ tests/e2e/package.json -nt "$stamp" ]; then
    echo "bootstrap: installing end-to-end test dependencies"
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
