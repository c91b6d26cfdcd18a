#!/usr/bin/env bash
# Runs `make test` as a new user's machine would: in a minimal Debian 12 root holding only git, make and
# ca-certificates, on a fresh clone of this repository, with whatever the bootstrap installs there (Debian's
# own Node.js 18 among it). A machine whose image brings a newer Node never sees what breaks on Debian's.
# Needs root and debootstrap (installed if missing); the real test files are shown to the root read-only
# beside the clone, as CI has them. Prints the run's time and the machine's load.
# Usage: sudo scripts/debian12_check.sh [ROOT_FOLDER] [BRANCH]   (default /var/tmp/tavrin-debian12, HEAD)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/tmp/tavrin-debian12}
branch=${2:-$(git -C "$repo" rev-parse --abbrev-ref HEAD)}
testdata=$(cd "$repo/../shared/testdata" 2>/dev/null && pwd || true)
[ "$(id -u)" -eq 0 ] || { echo "debian12_check: run it as root (it makes a Debian root with debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap

if [ ! -x "$root/usr/bin/git" ]; then
  echo "debian12_check: making a minimal Debian 12 root in $root"
  debootstrap --variant=minbase --include=git,make,ca-certificates bookworm "$root" http://deb.debian.org/debian >/dev/null
  echo "deb http://deb.debian.org/debian-security bookworm-security main" >>"$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
mount_into() { mkdir -p "$root$2"; mount "${@:3}" "$1" "$root$2"; mounted=("$root$2" "${mounted[@]}"); }
cleanup() { for m in "${mounted[@]}"; do umount -l "$m" || true; done; }
trap cleanup EXIT
mount_into proc /proc -t proc
mount_into /sys /sys --rbind
mount_into /dev /dev --rbind
mount_into tmpfs /dev/shm -t tmpfs
[ -z "$testdata" ] || mount_into "$testdata" /work/shared/testdata --bind -o ro

rm -rf "$root/work/tavrin"
git clone -q --no-local --branch "$branch" "$repo" "$root/work/tavrin"
echo "debian12_check: $branch at $(git -C "$root/work/tavrin" rev-parse --short HEAD); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TAVRIN_REQUIRE_REAL_TESTDATA=1 bash -c 'cd /work/tavrin && make test' || status=$?
minutes=$(((SECONDS - started) / 60))
node=$(chroot "$root" /usr/bin/node --version 2>/dev/null || echo "none")
echo "debian12_check: make test ended with $status after $minutes min on $(nproc) processors, Node $node; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
