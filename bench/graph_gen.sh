#!/usr/bin/env bash
# Differential runs of random nets through the PyTorch front end (not a CI
# test; CI runs a fixed slice, GraphGen.Slice). N random valid nets from
# SEED are traced, compiled for the QY7104X with the check (a fifth each in
# FP16 and BF16), compared with PyTorch and classified (passed, refused or a
# fault of a named class, bench/graph_gen/run.py); every fault is minimised
# into a runnable repro.
#   bench/graph_gen.sh N SEED
# Environment:
#   JOBS             compiles at once (default nproc)
#   BUILD_DIR        build tree with bin/qynetp (default build)
#   GRAPH_GEN_OUT    the run's folder (default $BUILD_DIR/graph_gen/run-SEED-N):
#                    nets/ (each net's description, logs and, for a fault, its
#                    model and inputs), repros/, summary.md
#   GRAPH_GEN_DTYPE  fp32, fp16 or bf16 for every net (default: the mix)
#   GRAPH_GEN_TIMEOUT  seconds a compile may take (default 600: a hang)
#   GRAPH_GEN_MEMORY_GB  address-space cap of each compile (default 8)
#   MINIMISE=0       no minimising
# Status 1 when a net faulted.
set -uo pipefail
cd "$(dirname "$0")/.."
N=${1:?usage: bench/graph_gen.sh N SEED}
SEED=${2:?usage: bench/graph_gen.sh N SEED}
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
OUT=${GRAPH_GEN_OUT:-$BUILD_DIR/graph_gen/run-$SEED-$N}
export QYNETP=${QYNETP:-$PWD/$BUILD_DIR/bin/qynetp}
[ -x "$QYNETP" ] || { echo "graph_gen: $QYNETP is missing: build qynetp_tool first" >&2; exit 2; }
rm -rf "$OUT"
mkdir -p "$OUT"
min=(--minimise)
[ "${MINIMISE:-1}" = 0 ] && min=()
OMP_NUM_THREADS=1 /usr/bin/python3 bench/graph_gen/run.py gen "$N" "$SEED" "$OUT" --jobs "$JOBS" \
  --timeout "${GRAPH_GEN_TIMEOUT:-600}" "${min[@]}"
status=$?
echo "graph_gen: summary in $OUT/summary.md, repros in $OUT/repros"
exit $status
