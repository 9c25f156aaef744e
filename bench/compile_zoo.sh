#!/usr/bin/env bash
# Compile time of a fixed set of traced torchvision nets for the QY7104X, with
# and without the result check, on one core. Per net it prints the layers of
# the traced graph, the MACs, the seconds of a plain compile, the seconds of a
# compile with the check (every layer run on the C model and compared with
# PyTorch) and the checked compile's seconds per layer. Best of RUNS runs.
#   bench/compile_zoo.sh [runs]
# Environment:
#   BUILD_DIR   build tree with bin/qynetp and platform-lib/ (default build)
#   ZOO_NETS    the nets (default: the six below)
#   ZOO_DIR     where the traced models are kept between runs
#               (default $BUILD_DIR/compile_zoo)
#   BENCH_CPU   the core the compiles are pinned to (default the last one)
#   ZOO_HASHES  if set, the sha256 of every output file of every compile is
#               written there ("net mode file hash"; the model file's time
#               stamp masked), to compare two builds byte for byte
#   ZOO_COMPARE if set, a file that ZOO_HASHES wrote with another build: every
#               output file of this run must have the digest it lists for the
#               same net and mode, else the script ends with status 1
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-1}
BUILD_DIR=${BUILD_DIR:-build}
NETS=${ZOO_NETS:-"resnet18 resnet50 vgg11 regnet_x_400mf resnext50_32x4d alexnet"}
ZOO_DIR=${ZOO_DIR:-$BUILD_DIR/compile_zoo}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
TOOL="$BUILD_DIR/bin/qynetp"
PY=/usr/bin/python3
[ -x "$TOOL" ] || { echo "compile_zoo: $TOOL is not built (cmake --build $BUILD_DIR --target qynetp_tool qycpu)" >&2; exit 1; }

mkdir -p "$ZOO_DIR"
for net in $NETS; do
  [ -s "$ZOO_DIR/$net.pt" ] && continue
  "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$ZOO_DIR/$net.pt" >/dev/null
done
declare -A LAYERS MACS
while read -r net layers macs; do
  LAYERS[$net]=$layers
  MACS[$net]=$macs
done < <("$PY" bench/zoo_stats.py --dir "$ZOO_DIR" $NETS)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${ZOO_COMPARE:-}" ]; then
  [ -s "$ZOO_COMPARE" ] || { echo "compile_zoo: no digests in $ZOO_COMPARE" >&2; exit 1; }
  ZOO_HASHES=${ZOO_HASHES:-$work/hashes}
fi
[ -n "${ZOO_HASHES:-}" ] && : >"$ZOO_HASHES"

# Best of RUNS wall-clock seconds of one compile of net $1 with --cmp=$2.
best_time() {
  local net=$1 cmp=$2 best="" t start end out="$work/out"
  for _ in $(seq "$RUNS"); do
    rm -rf "$out"
    start=$(date +%s.%N)
    taskset -c "$CPU" "$TOOL" --model="$ZOO_DIR/$net.pt" --shapes="[1,3,224,224]" \
      --target=QY7104X --outdir="$out" --cmp="$cmp" >"$work/log" 2>&1 ||
      { tail -5 "$work/log" >&2; echo "compile_zoo: $net (--cmp=$cmp) failed" >&2; exit 1; }
    end=$(date +%s.%N)
    grep -q "Compiling succeeded." "$work/log" ||
      { echo "compile_zoo: $net (--cmp=$cmp): no \"Compiling succeeded.\"" >&2; exit 1; }
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  if [ -n "${ZOO_HASHES:-}" ]; then
    "$PY" bench/zoo_stats.py --hash --dir "$out" |
      awk -v n="$net" -v c="$cmp" '{ print n, "cmp=" c, $1, $2 }' >>"$ZOO_HASHES"
  fi
  echo "$best"
}

printf "%-16s %7s %8s %10s %10s %12s\n" net layers GMACs "compile s" "checked s" "s/layer"
for net in $NETS; do
  plain=$(best_time "$net" false)
  checked=$(best_time "$net" true)
  awk -v n="$net" -v l="${LAYERS[$net]}" -v m="${MACS[$net]}" -v p="$plain" -v c="$checked" \
    'BEGIN { printf "%-16s %7d %8.2f %10.2f %10.2f %12.4f\n", n, l, m / 1e9, p, c, c / l }'
done
echo "one core (taskset -c $CPU), best of $RUNS run(s); checked = compile with --cmp=true"

if [ -n "${ZOO_COMPARE:-}" ]; then
  # The reference's lines of the nets run here, against this run's.
  if diff <(awk 'NR == FNR { ran[$1] = 1; next } ($1 in ran) { print $1, $2, $3, $4 }' \
              "$ZOO_HASHES" "$ZOO_COMPARE" | sort) <(sort "$ZOO_HASHES") >"$work/diff"; then
    echo "every output file equals $ZOO_COMPARE byte for byte ($(wc -l <"$ZOO_HASHES") files)"
  else
    echo "compile_zoo: output files differ from $ZOO_COMPARE (< reference, > this build):" >&2
    cat "$work/diff" >&2
    exit 1
  fi
fi
