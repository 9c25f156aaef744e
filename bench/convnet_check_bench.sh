#!/usr/bin/env bash
# Compile time of the checked convolution net, with and without the result
# check, and the C model's share of the checked compile. A plain compile only
# encodes the commands; the checked one also runs each of them on the C model
# and compares every layer, so the difference is the C model's (and the
# comparisons') time.
#   bench/convnet_check_bench.sh [reduced|full] [runs]   (BUILD_DIR=build)
set -euo pipefail
cd "$(dirname "$0")/.."
NET=${1:-full}
RUNS=${2:-3}
BUILD_DIR=${BUILD_DIR:-build}
TOOL="$BUILD_DIR/bin/qy_convnet_check"
[ -x "$TOOL" ] || { echo "convnet_check_bench: $TOOL is not built (cmake --build $BUILD_DIR --target qy_convnet_check)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tools/convnet_check/make_reference.py --net "$NET" --out "$work/data"
export CMODEL_GLOBAL_MEM_SIZE=${CMODEL_GLOBAL_MEM_SIZE:-0x20000000}

# Best of RUNS compile times (seconds) of one mode.
best_time() {
  local best="" t
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out"
    t=$("$TOOL" --net "$NET" --data "$work/data" --out "$work/out" "$@" 2>/dev/null |
        sed -n 's/^compile time: \([0-9.]*\) s.*/\1/p')
    [ -n "$t" ] || { echo "convnet_check_bench: the compile failed" >&2; exit 1; }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

plain=$(best_time --no-check)
checked=$(best_time)
awk -v n="$NET" -v r="$RUNS" -v p="$plain" -v c="$checked" 'BEGIN {
  printf "net %s, best of %d runs\n", n, r
  printf "compile without the result check: %.3f s\n", p
  printf "compile with the result check:    %.3f s\n", c
  share = c > 0 ? (c - p) / c * 100 : 0
  if (share < 0) share = 0
  printf "C model (and comparisons) share of the checked compile: %.1f %%\n", share
}'
