#!/usr/bin/env bash
# Builds and installs qynetp with its libraries, writes a traced resnet18
# (seeded random weights, batch norm not the identity) and compiles it for
# the QY7104X, every result compared on the C model with PyTorch's values.
#   PREFIX (default ./install) is where qynetp goes; WORK (default
#   ./resnet18) gets the model and the compilation directory.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh torch
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-$PWD/install}
WORK=${WORK:-$PWD/resnet18}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS" --target qynetp_tool backend_7104x
# Only what the program needs (the other programs' libraries are not built
# here): the core library, the QY7104X backend, the model file library, the
# host CPU-operator library and the front end.
for dir in qycompiler VUV7106 tpu-qymodel platform/qycpu qynetp; do
  cmake -DCMAKE_INSTALL_PREFIX="$PREFIX" -P "$BUILD_DIR/$dir/cmake_install.cmake"
done

mkdir -p "$WORK"
shape=$(/usr/bin/python3 qynetp/tools/make_traced_model.py --arch resnet18 --out "$WORK/resnet18.pt")
echo "compile-resnet18: input shape $shape"
# The front end's per-node trace lines are left out (QYNETP_LOG_LEVEL=1).
start=$(date +%s)
QYNETP_LOG_LEVEL=${QYNETP_LOG_LEVEL:-1} "$PREFIX/bin/qynetp" --model="$WORK/resnet18.pt" \
  --shapes="$shape" --target=QY7104X --outdir="$WORK/compilation" --cmp=true
echo "compile-resnet18: done in $(($(date +%s) - start)) s; output in $WORK/compilation"
