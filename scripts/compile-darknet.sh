#!/usr/bin/env bash
# Builds and installs qynetd with the libraries it loads, writes seeded random
# weights for Debian's vgg-conv.cfg and compiles it for the QY7104X, every
# layer's result compared on the C model with Darknet's own forward pass.
#   PREFIX (default ./install) is where qynetd goes; WORK (default
#   ./vgg-conv) gets the weights and the compilation directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh darknet
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-$PWD/install}
WORK=${WORK:-$PWD/vgg-conv}
JOBS=${JOBS:-$(nproc)}
CFG=/usr/share/darknet/cfg/vgg-conv.cfg

cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}"
targets=(qynetd_tool backend_7104x)
if ninja -C "$BUILD_DIR" -t targets all 2>/dev/null | grep -q '^qycpu:'; then targets+=(qycpu); fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
cmake --install "$BUILD_DIR" --prefix "$PREFIX" --component qynetd

mkdir -p "$WORK"
/usr/bin/python3 qynetd/tools/make_darknet_weights.py "$CFG" "$WORK/vgg-conv.weights" --seed 1
start=$(date +%s)
"$PREFIX/bin/qynetd" --model="$CFG" --weight="$WORK/vgg-conv.weights" --target=QY7104X \
  --outdir="$WORK/compilation" --cmp=true --v=3
echo "compile-darknet: done in $(($(date +%s) - start)) s; output in $WORK/compilation"
