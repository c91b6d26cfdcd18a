#!/usr/bin/env bash
# Tries the README's promise as a new user would: in a new minimal Debian 12 root (git, make,
# ca-certificates and sudo only), a normal user with sudo rights clones this repository and, in a login
# session of their own (1,024 open files, as a desktop session starts with), runs `make run` (its window
# under Xvfb, until the page reports its first screen painted) and then `make test`, the bootstrap
# installing everything through sudo (Debian's own Node.js 18 among it: a machine whose image brings a
# newer Node never sees what breaks on Debian's). The runs are pinned to two processors (CPUS).
#
# The machine is left as it was: the script works in a mount namespace of its own whose mounts are
# slaves of the machine's, and every bind mount into the root is made a slave too, so nothing mounted
# or unmounted for the root reaches the machine's /dev, /dev/shm, /dev/pts or /sys (on a systemd
# machine its mounts are shared). They are unmounted one by one at the end, and the root is removed
# (KEEP_ROOT=1 keeps it). The real test files are shown read-only beside the clone, as CI has them.
# Prints each step, the run's time and the machine's load.
# Needs root and debootstrap (installed if missing).
# Usage: sudo scripts/debian12_check.sh [BRANCH]   (default: the current branch; CPUS=0,1 the processors)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "debian12_check: $*"; }
[ "$(id -u)" -eq 0 ] || { say "run it as root (it makes a Debian root with debootstrap and chroot)" >&2; exit 1; }

# Everything below runs in a mount namespace of its own: what it mounts never shows on the machine.
if [ -z "${TAVRIN_CHECK_NAMESPACE:-}" ]; then
  say "working in a mount namespace of its own (mounts: slaves of the machine's)"
  exec env TAVRIN_CHECK_NAMESPACE=1 unshare --mount --propagation slave bash "$0" "$@"
fi

branch=${1:-$(git -C "$repo" rev-parse --abbrev-ref HEAD)}
cpus=${CPUS:-0,1}
testdata=$(cd "$repo/../shared/testdata" 2>/dev/null && pwd || true)
user=producer
home=/home/$user
clone=$home/work/tavrin
command -v debootstrap >/dev/null || { say "installing debootstrap"; apt-get install -y -qq debootstrap >/dev/null; }

root=$(mktemp -d /var/tmp/tavrin-debian12.XXXXXX)
chmod 755 "$root"
mounted=()  # what this script mounted in the root, last first
mount_into() {  # SOURCE PATH_IN_ROOT MOUNT_OPTIONS...
  mkdir -p "$root$2"
  mount "${@:3}" "$1" "$root$2"
  mounted=("$root$2" "${mounted[@]}")
}
# Processes the runs left in the root (a session bus, a test server) end before the unmounting.
end_processes_in_root() {
  local signal=$1 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill "-$signal" "${p#/proc/}" 2>/dev/null || true
  done
}
cleanup() {
  end_processes_in_root TERM
  sleep 2
  end_processes_in_root KILL
  for m in "${mounted[@]}"; do
    umount -R "$m" && say "unmounted $m" || say "could not unmount $m"
  done
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    say "mounts are left under $root: not removing it"
  elif [ "${KEEP_ROOT:-}" = 1 ]; then
    say "kept the root $root (KEEP_ROOT=1)"
  else
    rm -rf --one-file-system "$root" && say "removed the root $root"
  fi
}
trap cleanup EXIT

say "making a new minimal Debian 12 root in $root (git, make, ca-certificates, sudo)"
debootstrap --variant=minbase --include=git,make,ca-certificates,sudo bookworm "$root" http://deb.debian.org/debian >/dev/null
echo "deb http://deb.debian.org/debian-security bookworm-security main" >>"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# debootstrap leaves out the hosts file every installed Debian has (the tests reach "localhost").
[ -s "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' "$(hostname)" >"$root/etc/hosts"
# A network that inspects TLS gives its machines an authority of its own: the root trusts what this machine
# was given (nothing else of the machine's goes in).
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1 || cat /usr/local/share/ca-certificates/*.crt >>"$root/etc/ssl/certs/ca-certificates.crt"
fi

say "mounting proc, and the machine's /sys and /dev as slave bind mounts, with a /dev/shm of the root's own"
mount_into proc /proc -t proc
mount_into /sys /sys --rbind
mount --make-rslave "$root/sys"
mount_into /dev /dev --rbind
mount --make-rslave "$root/dev"
# Over the slave copy of the machine's /dev/shm: the machine's stays uncovered.
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

say "adding the user $user with sudo rights (without a password: nobody is there to type it)"
chroot "$root" useradd --create-home --shell /bin/bash "$user"
echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 440 "$root/etc/sudoers.d/$user"
git clone -q --no-local --branch "$branch" "$repo" "$root$clone"
chroot "$root" chown -R "$user:$user" "$home/work"
say "$user cloned $branch at $(git -C "$repo" rev-parse --short "$branch") into $clone"
if [ -n "$testdata" ]; then
  say "showing $testdata read-only at $home/work/shared/testdata (a slave bind mount)"
  mount_into "$testdata" "$home/work/shared/testdata" --bind -o ro
  mount --make-slave "$root$home/work/shared/testdata"
fi
# The desktop a producer has around the window: a display server (Xvfb here) and a session bus.
say "installing the desktop stand-in for the window: xvfb, xauth, dbus"
chroot "$root" apt-get install -y -qq --no-install-recommends xvfb xauth dbus >/dev/null 2>&1

# Runs a command as the user in the clone, on the chosen processors, in a login session of that
# user (runuser -l: PAM's session with its limits, the login environment). The limits it starts
# from are the ones a Debian 12 desktop session gets from systemd (1,024 open files, 524,288 at
# most, or this machine's own most), not this script's: root's are often far higher and hid a test
# that needs more.
most_files=$(ulimit -Hn)
[ "$most_files" != unlimited ] && ((most_files < 524288)) || most_files=524288  # never above this machine's
as_user() {
  taskset -c "$cpus" prlimit --nofile=1024:"$most_files" chroot "$root" runuser -l "$user" -c \
    "export LANG=C.UTF-8 TAVRIN_REQUIRE_REAL_TESTDATA=1 NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt; cd $clone && $1"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

limits=$(as_user 'echo "$(ulimit -Sn) open files ($(ulimit -Hn) at most), as $(id -un), PATH $PATH"')
say "$user's login session: $limits"
case $limits in
  "1024 open files"*) ;;
  *) say "the login session does not start with 1,024 open files: the runs would not be a normal user's" >&2; exit 1 ;;
esac

say "$user runs 'make run' on processors $cpus under Xvfb until the first screen shows; load before: $(load)"
log=$(mktemp)
started=$SECONDS
as_user 'dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" make run' >"$log" 2>&1 &
running=$!
first_screen=""
# The bootstrap and the build come first: on two processors that is many minutes.
until [ -n "$first_screen" ] || ! kill -0 "$running" 2>/dev/null || [ $((SECONDS - started)) -gt 5400 ]; do
  sleep 5
  # The page reports its first painted screen; "Interface connected" comes before anything is drawn.
  first_screen=$(grep -o "First screen shown" "$log" | head -1 || true)
done
run_minutes=$(((SECONDS - started) / 60))
end_processes_in_root TERM
wait "$running" 2>/dev/null || true
if [ -n "$first_screen" ]; then
  run_result="showed its first screen after $run_minutes min (\"$first_screen\")"
else
  run_result="FAILED: no first screen after $run_minutes min; the end of its output:"
  tail -40 "$log"
fi
say "make run $run_result; load after: $(load)"

say "$user runs 'make test' on processors $cpus; load before: $(load)"
started=$SECONDS
status=0
as_user 'make test' || status=$?
test_minutes=$(((SECONDS - started) / 60))
node=$(chroot "$root" /usr/bin/node --version 2>/dev/null || echo "none")
say "make test ended with $status after $test_minutes min, Node $node; load after: $(load)"
say "summary: make run $run_result; make test ended with $status after $test_minutes min, on processors $cpus of $(nproc --all)"
[ -n "$first_screen" ] && [ "$status" -eq 0 ]
