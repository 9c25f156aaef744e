#!/usr/bin/env bash
# The unified-model road through the installed programs: a seeded traced
# conv/ReLU/pool network is exported as a float jmodel by qynetp (mode 1,
# checked against PyTorch's values), quantised by calibrator and compiled by
# qynetu for the QY7104X, every layer's result compared on the C model.
#   compile-unified-demo.sh [conv_pool|resnet18]
# resnet18 (at 224x224) is quantised in the asymmetric form, with per-channel
# multipliers and shifts, and its head from the global average pooling on
# stays a float sub-net.
#   PREFIX (default ./install) is where the programs go; WORK (default
#   ./unified) gets the models and the compilation directories.
set -euo pipefail
arch=${1:-conv_pool}
case "$arch" in
  conv_pool | resnet18) ;;
  *)
    echo "usage: $0 [conv_pool|resnet18]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
source scripts/build-flags.sh
bash scripts/install-deps.sh torch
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
size=32
if [[ $arch == resnet18 ]]; then size=224; fi
shape=$(/usr/bin/python3 qynetp/tools/make_traced_model.py --arch "$arch" --out "$WORK/net.pt" \
  --size "$size")
echo "compile-unified-demo: $arch, input shape $shape"
QYNETP_LOG_LEVEL=1 "$PREFIX/bin/qynetp" --mode=1 --model="$WORK/net.pt" --shapes="$shape" \
  --target=QY7104X --outdir="$WORK/fp32" --cmp=true
stem="$WORK/fp32/pytorch_model_qynetp"
calibration=(--iterations=20)
if [[ $arch == resnet18 ]]; then
  # The float head starts at the global average pooling, under the name
  # the export gave it.
  gap=$(awk '/^layer \{/ { name = ""; type = ""; ave = 0; glob = 0 }
    /^  name: / { name = $0; sub(/^  name: "/, "", name); sub(/"$/, "", name) }
    /^  type: / { type = $2 }
    /pool: AVE/ { ave = 1 }
    /global_pooling: true/ { glob = 1 }
    /^}/ { if (type == "\"Pooling\"" && ave && glob) { print name; exit } }' "$stem.prototxt")
  if [[ -z $gap ]]; then
    echo "compile-unified-demo: no global average pooling in $stem.prototxt"
    exit 1
  fi
  echo "compile-unified-demo: float head from the global average pooling \"$gap\""
  calibration=(--iterations=5 --asym_threshold --fpfwd_blocks="$gap")
fi
"$PREFIX/bin/calibrator" --target=QY7104X --model="$stem.prototxt" \
  --weights="$stem.fp32jmodel" "${calibration[@]}" quantize
log="$WORK/qynetu.log"
"$PREFIX/bin/qynetu" --model="${stem}_int8.prototxt" --weight="$stem.int8jmodel" \
  --target=QY7104X --shapes="$shape" --outdir="$WORK/int8" --cmp=true --v=4 > "$log" 2>&1 || {
  tail -n 20 "$log"
  echo "compile-unified-demo: qynetu failed (log in $log)"
  exit 1
}
checks=$(grep -cE 'success: check (local|global) tensor' "$log" || true)
if [[ $checks -eq 0 ]]; then
  echo "compile-unified-demo: no tensor was checked on the C model (log in $log)"
  exit 1
fi
echo "compile-unified-demo: $checks tensor checks passed on the C model; output in" \
  "$WORK/int8/compilation.qymodel"
