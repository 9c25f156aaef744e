#!/usr/bin/env bash
# Time of the checked compile in each type of the layer data-type modes: per
# net, the median of RUNS wall-clock seconds of qynetp --cmp=true in FP32,
# FP16 and BF16 (QYCOMPILER_LAYER_DTYPE_MODE) on one core, and the 16-bit
# times over the FP32 one. The 16-bit check recomputes every convolution on
# the chip's own input, so its time against the FP32 check's is the cost of
# that model. Nets are traced torchvision models with seeded weights; a video
# classifier (r3d_18, mc3_18, r2plus1d_18, s3d) takes clips of CHK_FRAMES.
#   bench/check16_bench.sh [runs]   (default 3)
# Environment:
#   BUILD_DIR   build tree with bin/qynetp (default build)
#   CHK_NETS    the nets (default: resnet34 fcn_resnet50)
#   CHK_SIZE    input height and width (default 224)
#   CHK_FRAMES  a video classifier's clip length (default 8)
#   CHK_DIR     where the traced models are kept between runs
#               (default $BUILD_DIR/check16_bench)
#   BENCH_CPU   the core the compiles are pinned to (default the last one)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
BUILD_DIR=${BUILD_DIR:-build}
NETS=${CHK_NETS:-"resnet34 fcn_resnet50"}
SIZE=${CHK_SIZE:-224}
FRAMES=${CHK_FRAMES:-8}
CHK_DIR=${CHK_DIR:-$BUILD_DIR/check16_bench}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
TOOL="$BUILD_DIR/bin/qynetp"
PY=/usr/bin/python3
[ -x "$TOOL" ] || { echo "check16_bench: $TOOL is not built (cmake --build $BUILD_DIR --target qynetp_tool)" >&2; exit 1; }

# The input shape of net $1, and the name of its traced model.
is_video() { case $1 in r3d_18 | mc3_18 | r2plus1d_18 | s3d) return 0 ;; esac; return 1; }
shape_of() { if is_video "$1"; then echo "[1,3,$FRAMES,$SIZE,$SIZE]"; else echo "[1,3,$SIZE,$SIZE]"; fi; }
model_of() { if is_video "$1"; then echo "$CHK_DIR/$1-${FRAMES}x$SIZE.pt"; else echo "$CHK_DIR/$1-$SIZE.pt"; fi; }

mkdir -p "$CHK_DIR"
for net in $NETS; do
  m=$(model_of "$net")
  [ -s "$m" ] && continue
  "$PY" qynetp/tools/make_traced_model.py --arch "$net" --size "$SIZE" --frames "$FRAMES" \
    --out "$m.tmp" >/dev/null ||
    { echo "check16_bench: $net not traced" >&2; exit 1; }
  mv "$m.tmp" "$m"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of RUNS wall-clock seconds of the checked compile of net $1 in mode $2.
median_time() {
  local net=$1 mode=$2 start end
  local -a env=(OMP_NUM_THREADS=1)
  [ "$mode" = fp32 ] || env+=(QYCOMPILER_LAYER_DTYPE_MODE=$mode)
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    env "${env[@]}" taskset -c "$CPU" "$TOOL" --model="$(model_of "$net")" \
      --shapes="$(shape_of "$net")" --target=QY7104X --cmp=true --outdir="$work/out" \
      >"$work/log" 2>&1 || { tail -3 "$work/log" >&2; echo "check16_bench: $net $mode failed" >&2; exit 1; }
    end=$(date +%s.%N)
    grep -q "comparison passed" "$work/log" ||
      { echo "check16_bench: $net $mode printed no passed comparison" >&2; exit 1; }
    echo "$end - $start" | bc
  done | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] }'
}

printf "%-20s %8s %8s %8s %8s %8s\n" net fp32_s fp16_s bf16_s fp16/32 bf16/32
for net in $NETS; do
  f32=$(median_time "$net" fp32)
  f16=$(median_time "$net" fp16)
  b16=$(median_time "$net" bf16)
  awk -v n="$net" -v s="$SIZE" -v a="$f32" -v b="$f16" -v c="$b16" 'BEGIN {
    printf "%-20s %8.2f %8.2f %8.2f %8.2f %8.2f\n", n "@" s, a, b, c, b / a, c / a }'
done
echo "median of $RUNS checked compiles (qynetp --cmp=true, 1x3x${SIZE}x${SIZE} or 1x3x${FRAMES}x${SIZE}x${SIZE}, seeded weights) on core $CPU"
