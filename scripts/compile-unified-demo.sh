#!/usr/bin/env bash
# The unified-model road through the installed programs: a seeded traced
# conv/ReLU/pool network is exported as a float jmodel by qynetp (mode 1,
# checked against PyTorch's values), quantised by calibrator and compiled by
# qynetu for the QY7104X, every layer's result compared on the C model.
#   PREFIX (default ./install) is where the programs go; WORK (default
#   ./unified) gets the models and the compilation directories.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-$PWD/install}
WORK=${WORK:-$PWD/unified}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}"
targets=(qynetp_tool qynetu_tool calibrator tensor_dumper jmodel2text backend_7104x)
# The graph language's install takes its Python module too, where one is built.
if cmake --build "$BUILD_DIR" --target help | grep -q '_qylang'; then targets+=(_qylang); fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
for dir in qycompiler VUV7106 tpu-qymodel platform/qycpu platform/jfw qylang qynetp qynetu tools; do
  cmake -DCMAKE_INSTALL_PREFIX="$PREFIX" -P "$BUILD_DIR/$dir/cmake_install.cmake"
done

mkdir -p "$WORK"
shape=$(/usr/bin/python3 qynetp/tools/make_traced_model.py --arch conv_pool --out "$WORK/net.pt" \
  --size 32)
echo "compile-unified-demo: input shape $shape"
QYNETP_LOG_LEVEL=1 "$PREFIX/bin/qynetp" --mode=1 --model="$WORK/net.pt" --shapes="$shape" \
  --target=QY7104X --outdir="$WORK/fp32" --cmp=true
stem="$WORK/fp32/pytorch_model_qynetp"
"$PREFIX/bin/calibrator" --target=QY7104X --model="$stem.prototxt" \
  --weights="$stem.fp32jmodel" --iterations=20 quantize
log="$WORK/qynetu.log"
"$PREFIX/bin/qynetu" --model="${stem}_int8.prototxt" --weight="$stem.int8jmodel" \
  --target=QY7104X --shapes="$shape" --outdir="$WORK/int8" --cmp=true --v=4 > "$log" 2>&1 || {
  tail -n 20 "$log"
  echo "compile-unified-demo: qynetu failed (log in $log)"
  exit 1
}
checks=$(grep -cE 'success: check (local|global) tensor' "$log" || true)
echo "compile-unified-demo: $checks tensor checks passed on the C model; output in" \
  "$WORK/int8/compilation.qymodel"
