#!/usr/bin/env bash
# Builds and installs qypaddle with its libraries, writes a paddle.vision
# resnet18 (seeded random weights, batch-norm statistics and affine
# parameters randomised) and compiles it for the QY7104X, every result
# compared on the C model with PaddlePaddle's values.
#   PREFIX (default ./install) is where qypaddle goes; WORK (default
#   ./paddle-resnet18) gets the model and the compilation directory;
#   ARCH (default resnet18) names another paddle.vision classifier.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh paddle
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-$PWD/install}
ARCH=${ARCH:-resnet18}
WORK=${WORK:-$PWD/paddle-$ARCH}
JOBS=${JOBS:-$(nproc)}
QY_PADDLE_PYTHON=${QY_PADDLE_PYTHON:-${QY_VENV_DIR:-$HOME/.cache/qytpu}/paddle/bin/python}

cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS" --target qypaddle_tool backend_7104x qycpu
# Only what the program needs: the core library, the QY7104X backend, the
# model file library, the host CPU-operator library and the front end with
# its reference script.
for dir in qycompiler VUV7106 tpu-qymodel platform/qycpu qypaddle; do
  cmake -DCMAKE_INSTALL_PREFIX="$PREFIX" -P "$BUILD_DIR/$dir/cmake_install.cmake"
done

mkdir -p "$WORK"
"$QY_PADDLE_PYTHON" qypaddle/tools/make_paddle_model.py "$ARCH" "$WORK" 224
start=$(date +%s)
"$PREFIX/bin/qypaddle" --model="$WORK" --shapes="[1,3,224,224]" --target=QY7104X --cmp=true \
  --outdir="$WORK/compilation"
echo "compile-paddle-resnet18: done in $(($(date +%s) - start)) s; output in $WORK/compilation"
