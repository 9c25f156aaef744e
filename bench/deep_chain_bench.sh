#!/usr/bin/env bash
# Compile time of one chain of 100,000 layers against ten chains of 10,000
# for each front end (bench/deep_chain_nets.py makes the chains): a compile
# linear in the net's size takes about as long for both (ratio near 1; the
# project holds it under 2). Without the result check, on one core; a front
# end whose tool is not built, or whose framework is missing, is left out.
# A compile that fails or ends without a model prints "failed".
#   bench/deep_chain_bench.sh [front ends]   (default: unet darknet tf torch paddle)
# Environment:
#   BUILD_DIR   build tree with bin/ (default build)
#   CHAIN_DIR   where the chains are kept between runs (default $BUILD_DIR/deep_chains)
#   BENCH_CPU   the core the compiles are pinned to (default the last one)
#   BIG SMALL   the chain lengths (default 100000 and 10000)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
CHAIN_DIR=${CHAIN_DIR:-$BUILD_DIR/deep_chains}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
BIG=${BIG:-100000}
SMALL=${SMALL:-10000}
KINDS=${*:-"unet darknet tf torch paddle"}
TF_PY=${QY_TF_PYTHON:-$HOME/.cache/qytpu/tf/bin/python}
PADDLE_PY=${QY_PADDLE_PYTHON:-$HOME/.cache/qytpu/paddle/bin/python}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python_of() {
  case $1 in
    tf) echo "$TF_PY" ;;
    paddle) echo "$PADDLE_PY" ;;
    *) echo /usr/bin/python3 ;;
  esac
}

# The command line of kind $1 on the chain of $2 layers in folder $3.
command_of() {
  local d=$3
  case $1 in
    unet) echo "$BUILD_DIR/bin/qynetu --model=$d/net.prototxt --weight=$d/net.int8jmodel" ;;
    darknet) echo "$BUILD_DIR/bin/qynetd --model=$d/net.cfg --weight=$d/net.weights" ;;
    tf) echo "$BUILD_DIR/bin/qynett --model=$d/net.pb --input_names=x --output_names=id$(($2 - 1)) --shapes=[1,4,4,2]" ;;
    torch) echo "$BUILD_DIR/bin/qynetp --model=$d/net.pt --shapes=[1,2,4,4]" ;;
    paddle) echo "$BUILD_DIR/bin/qypaddle --model=$d --shapes=[1,2,4,4]" ;;
  esac
}

# Wall-clock seconds of one compile, or "failed".
one_compile() {
  local kind=$1 n=$2 d="$CHAIN_DIR/$1-$2" start end
  rm -rf "$work/out"
  start=$(date +%s.%N)
  # shellcheck disable=SC2046
  taskset -c "$CPU" $(command_of "$kind" "$n" "$d") --target=QY7104X --outdir="$work/out" \
    --cmp=false >"$work/log" 2>&1 || { echo failed; tail -3 "$work/log" >&2; return; }
  end=$(date +%s.%N)
  [ -f "$work/out/compilation.qymodel" ] || { echo failed; return; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}

printf "%-8s %12s %14s %8s\n" "front" "1 x $BIG s" "10 x $SMALL s" ratio
for kind in $KINDS; do
  for n in "$SMALL" "$BIG"; do
    [ -d "$CHAIN_DIR/$kind-$n" ] && continue
    "$(python_of "$kind")" bench/deep_chain_nets.py "$kind" "$n" "$CHAIN_DIR/$kind-$n" >/dev/null 2>&1 ||
      { rm -rf "$CHAIN_DIR/$kind-$n"; echo "$kind: no chain of $n (framework missing?)" >&2; continue 2; }
  done
  big=$(one_compile "$kind" "$BIG")
  small=0
  for _ in $(seq 10); do
    t=$(one_compile "$kind" "$SMALL")
    [ "$t" = failed ] && { small=failed; break; }
    small=$(awk -v a="$small" -v b="$t" 'BEGIN { printf "%.2f", a + b }')
  done
  ratio=$(awk -v b="$big" -v s="$small" 'BEGIN { if (b + 0 > 0 && s + 0 > 0) printf "%.2f", b / s; else print "-" }')
  printf "%-8s %12s %14s %8s\n" "$kind" "$big" "$small" "$ratio"
done
echo "one core (taskset -c $CPU), without the result check"
