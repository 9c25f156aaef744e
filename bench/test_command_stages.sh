#!/usr/bin/env bash
# Times the stages of the test command (scripts/build-and-test.sh) on a fresh
# clone of this tree's HEAD, as CI runs it: install, build, fuzz, sanitized
# build, sanitized suite, suite. Not a test.
#   bench/test_command_stages.sh [CPU list for taskset, default 0,1]
# Packages should be installed already (the install stage then only checks).
# The compiler cache is switched off unless WARM=1, so the build is timed cold.
set -euo pipefail
cpus=${1:-0,1}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$src" "$work/tree"
log="$work/run.log"
start=$(date +%s)
status=0
cache=(CCACHE_DISABLE=1)
[ "${WARM:-0}" = 1 ] && cache=()
( cd "$work/tree" && env "${cache[@]}" CI=true taskset -c "$cpus" bash .ci/run ) > "$log" 2>&1 || status=$?
total=$(($(date +%s) - start))
echo "test command on CPUs $cpus: status $status, $total s in all"
grep '^build-and-test: stage ' "$log" | awk '{printf "  %-16s %6d s\n", $3, $4}'
grep -E 'tests passed|tests failed' "$log" || true
if [ "$status" != 0 ]; then
  echo "last lines of the run:"
  tail -n 30 "$log"
fi
exit "$status"
