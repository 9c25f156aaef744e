#!/usr/bin/env bash
# Compile time of a traced mobilenet_v2 for the QY7104X with and without the
# result check. The plain compile only encodes the commands; the checked one
# also runs each of them on the C model and compares every layer with
# PyTorch's values, so the difference is the C model's (and the
# comparisons') time. Wall-clock seconds of one run each, the model tracing
# not counted.
#   bench/mobilenet_v2_bench.sh [size]   (size 224 by default; BUILD_DIR=build)
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-224}
BUILD_DIR=${BUILD_DIR:-build}
TOOL="$BUILD_DIR/bin/qynetp"
[ -x "$TOOL" ] || { echo "mobilenet_v2_bench: $TOOL is not built (cmake --build $BUILD_DIR --target qynetp_tool)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 qynetp/tools/make_traced_model.py --arch mobilenet_v2 --size "$SIZE" \
  --out "$work/mv2.pt" >/dev/null

# Seconds of one compile; the compile must succeed.
compile_time() {
  local out="$work/out$1" start end
  shift
  start=$(date +%s.%N)
  "$TOOL" --model="$work/mv2.pt" --shapes="[1,3,$SIZE,$SIZE]" --target=QY7104X \
    --outdir="$out" "$@" >"$work/log" 2>&1 ||
    { tail -5 "$work/log" >&2; echo "mobilenet_v2_bench: the compile failed" >&2; exit 1; }
  grep -q "Compiling succeeded." "$work/log" ||
    { echo "mobilenet_v2_bench: no \"Compiling succeeded.\"" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}

plain=$(compile_time 1 --cmp=false)
checked=$(compile_time 2)
echo "mobilenet_v2 at ${SIZE}x${SIZE}"
echo "compile without the result check: $plain s"
echo "compile with the result check:    $checked s"
