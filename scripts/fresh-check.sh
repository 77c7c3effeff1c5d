#!/usr/bin/env bash
# Checks the two README commands on a bare machine: builds a minimal Debian 12 tree with debootstrap,
# clones this repository's committed HEAD into it and runs scripts/test.sh there (chroot), then prints
# the result and the wall time. For anyone changing dependencies; not part of the tests.
# Needs root (debootstrap, chroot and a private mount namespace) and the network to the Debian mirror.
# Usage: scripts/fresh-check.sh [--keep] [DIR]
#   DIR             the tree (default /var/tmp/fabrikon-fresh); removed and rebuilt every run
#   --keep          leave the tree after the run (to look around: chroot DIR bash)
#   $FRESH_MIRROR   the Debian mirror (default: the first one in apt's sources)
#   $FAB_JOBS       build jobs and test processes inside (default 4: the machine may be shared)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
keep=0
if [ "${1:-}" = "--keep" ]; then keep=1; shift; fi
dir="${1:-/var/tmp/fabrikon-fresh}"
jobs="${FAB_JOBS:-4}"
[ "$(id -u)" -eq 0 ] || { echo "fresh-check: needs root (debootstrap and chroot)" >&2; exit 1; }
case "$dir" in /|/usr|/usr/*|/etc|/etc/*|/home|/root|/var|/tmp) echo "fresh-check: refusing to use '$dir'" >&2; exit 2 ;; esac

log_dir="$(mktemp -d "${TMPDIR:-/tmp}/fabrikon-fresh-log.XXXXXX")"
quietly() {  # quietly LOGNAME command...: output to a log, its tail shown on failure
  local log="$log_dir/$1.log"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "fresh-check: '$*' failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

if ! command -v debootstrap >/dev/null; then
  echo "Installing debootstrap"
  quietly apt env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

mirror="${FRESH_MIRROR:-}"
if [ -z "$mirror" ]; then
  mirror="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '/^URIs:/ && /debian\/?$/ { print $2; exit } /^deb / && $3 ~ /^bookworm$/ { print $2; exit }' || true)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"

if [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "fresh-check: note: uncommitted changes are not part of the check (it clones HEAD)"
fi
start=$(date +%s)
echo "Fresh Debian 12 tree in $dir from $mirror"
rm -rf --one-file-system "$dir"
mkdir -p "$dir"
# A private mount and process namespace: the mounts and every process inside end with this script.
run_inside() {
  unshare --mount --pid --fork --propagation private bash -c "$1"
}
quietly debootstrap run_inside "debootstrap --variant=minbase bookworm '$dir' '$mirror'"
cp /etc/resolv.conf "$dir/etc/resolv.conf"
commit="$(git -C "$root" rev-parse HEAD)"
git clone --quiet "$root" "$dir/root/fabrikon"
git -C "$dir/root/fabrikon" checkout --quiet "$commit"
echo "Tree ready after $(( $(date +%s) - start )) s; running scripts/test.sh inside (FAB_JOBS=$jobs)"

test_start=$(date +%s)
set +e
run_inside "mount -t proc proc '$dir/proc' && mount -t tmpfs tmpfs '$dir/dev/shm' 2>/dev/null; mount -t tmpfs tmpfs '$dir/tmp' &&
  chroot '$dir' /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb FAB_JOBS='$jobs' \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/fabrikon && scripts/test.sh'" 2>&1 | tee "$log_dir/test.log"
status=${PIPESTATUS[0]}
set -e
end=$(date +%s)

[ "$keep" = 1 ] || rm -rf --one-file-system "$dir"
echo "----"
grep -E "tests passed|tests failed" "$log_dir/test.log" | tail -n 1 || true
if [ "$status" -eq 0 ]; then result=PASS; else result="FAIL (exit $status)"; fi
echo "fresh-check: $result; commit ${commit:0:7}; tree $(( test_start - start )) s," \
  "scripts/test.sh $(( end - test_start )) s, wall $(( end - start )) s; logs in $log_dir"
exit "$status"
