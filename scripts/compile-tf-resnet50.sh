#!/usr/bin/env bash
# Builds and installs qynett with its libraries, freezes a seeded Keras
# ResNet50 (weights=None, classifier_activation=None, batch-norm statistics
# and affine parameters randomised) and compiles it for the QY7104X, every
# result compared on the C model; then checks that the rewritten
# output_ref_data.dat equals the logits TensorFlow computes for the stored
# input (1e-5).
#   PREFIX (default ./install) is where qynett goes; WORK (default
#   ./tf-resnet50) gets the model, its stored input and the compilation
#   directory; NET (default resnet50) names another network of
#   qynett/tools/make_frozen_model.py (mobilenet_v2, cnn).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh tf
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-$PWD/install}
NET=${NET:-resnet50}
WORK=${WORK:-$PWD/tf-$NET}
JOBS=${JOBS:-$(nproc)}
QY_TF_PYTHON=${QY_TF_PYTHON:-${QY_VENV_DIR:-$HOME/.cache/qytpu}/tf/bin/python}

script_start=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}" -DQY_TF_PYTHON="$QY_TF_PYTHON"
cmake --build "$BUILD_DIR" -j "$JOBS" --target qynett_tool backend_7104x qycpu
# Only what the program needs: the core library, the QY7104X backend, the
# model file library, the host CPU-operator library and the front end with
# its program.
for dir in qycompiler VUV7106 tpu-qymodel platform/qycpu qynett; do
  cmake -DCMAKE_INSTALL_PREFIX="$PREFIX" -P "$BUILD_DIR/$dir/cmake_install.cmake"
done

mkdir -p "$WORK"
"$QY_TF_PYTHON" qynett/tools/make_frozen_model.py "$NET" "$WORK" | tee "$WORK/model.txt"
input=$(sed -n 's/^input: //p' "$WORK/model.txt")
output=$(sed -n 's/^output: //p' "$WORK/model.txt")
shape=$(sed -n 's/^shape: //p' "$WORK/model.txt")
rm -rf "$WORK/compilation"
start=$(date +%s)
"$PREFIX/bin/qynett" --model="$WORK/$NET.pb" --input_names="$input" --shapes="$shape" \
  --output_names="$output" --input_folder="$WORK" --target=QY7104X --cmp=true \
  --outdir="$WORK/compilation"
compile_s=$(($(date +%s) - start))
for f in compilation.qymodel io_info.dat output_ref_data.dat; do
  test -s "$WORK/compilation/$f" || { echo "compile-tf-resnet50: $f missing" >&2; exit 1; }
done
"$QY_TF_PYTHON" - "$WORK/compilation/output_ref_data.dat" "$WORK/$NET.logits.npy" <<'PY'
import sys
import numpy as np
ref = np.fromfile(sys.argv[1], dtype=np.float32)
want = np.load(sys.argv[2]).astype(np.float32).ravel()
if ref.shape != want.shape or not np.allclose(ref, want, rtol=0, atol=1e-5):
    sys.exit("output_ref_data.dat differs from TensorFlow's logits (%s values, %s wanted)"
             % (ref.size, want.size))
print("output_ref_data.dat equals TensorFlow's logits (%d values, 1e-5)" % want.size)
PY
echo "compile-tf-resnet50: compile ${compile_s} s, script $(($(date +%s) - script_start)) s;" \
  "output in $WORK/compilation"
