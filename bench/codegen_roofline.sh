#!/usr/bin/env bash
# The generated code against the QY7104X's roofline, by the compiler's own
# cycle estimate: every net of the zoo is compiled with --enable_profile=true
# in each type the compile offers (FP32; FP16 and BF16 through
# QYCOMPILER_LAYER_DTYPE_MODE; INT8 through the quantised road: qynetp
# --mode=1, calibrator with MAX thresholds, qynetu), and
# bench/codegen_roofline.py reads compiler_profile_0.txt: the estimated
# cycles (sum of TCYC), the compute bound (depthwise layers at the chip's
# depthwise formula) and the memory bound, their ratio, how busy
# the two engines are and the five worst layers.
#   bench/codegen_roofline.sh
# Environment:
#   BUILD_DIR   build tree with bin/{qynetp,qynetu,calibrator} (default build)
#   ROOF_NETS   the nets (default: resnet18 resnet50 mobilenet_v2 vgg11)
#   ROOF_TYPES  the types (default: FP32 FP16 BF16 INT8)
#   ROOF_DIR    where traced models and compiles are kept (default
#               $BUILD_DIR/codegen_roofline); each compile's log is there
#   ROOF_PROCS  compiles at once (default and at most 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
NETS=${ROOF_NETS:-"resnet18 resnet50 mobilenet_v2 vgg11"}
TYPES=${ROOF_TYPES:-"FP32 FP16 BF16 INT8"}
DIR=${ROOF_DIR:-$BUILD_DIR/codegen_roofline}
PROCS=${ROOF_PROCS:-3}
[ "$PROCS" -ge 1 ] && [ "$PROCS" -le 3 ] || PROCS=3
BIN="$BUILD_DIR/bin"
PY=/usr/bin/python3
for t in qynetp qynetu calibrator; do
  [ -x "$BIN/$t" ] || { echo "codegen_roofline: $BIN/$t is not built (qynetp_tool qynetu_tool calibrator backend_7104x qycpu)" >&2; exit 1; }
done
mkdir -p "$DIR"
SHAPE="[1,3,224,224]"

# Compiles net $1 in type $2 into $DIR/$1.$2; the row goes to $DIR/$1.$2.row.
run_one() {
  local net=$1 type=$2 out="$DIR/$1.$2" rc=0
  rm -rf "$out" "$out.row"
  mkdir -p "$out"
  if [ "$type" = INT8 ]; then
    "$BIN/qynetp" --mode=1 --model="$DIR/$net.pt" --shapes="$SHAPE" --target=QY7104X \
      --outdir="$out/fp32" --cmp=false >"$out/export.log" 2>&1 || rc=$?
    local stem="$out/fp32/pytorch_model_qynetp"
    [ $rc = 0 ] && { "$BIN/calibrator" --target=QY7104X --model="$stem.prototxt" \
      --weights="$stem.fp32jmodel" --iterations=2 --th_method=MAX quantize \
      >"$out/calibrate.log" 2>&1 || rc=$?; }
    [ $rc = 0 ] && { "$BIN/qynetu" --model="${stem}_int8.prototxt" --weight="$stem.int8jmodel" \
      --target=QY7104X --shapes="$SHAPE" --outdir="$out/model" --cmp=false \
      --enable_profile=true >"$out/compile.log" 2>&1 || rc=$?; }
  else
    local mode=""
    [ "$type" = FP16 ] && mode=fp16
    [ "$type" = BF16 ] && mode=bf16
    QYCOMPILER_LAYER_DTYPE_MODE=$mode "$BIN/qynetp" --model="$DIR/$net.pt" --shapes="$SHAPE" \
      --target=QY7104X --outdir="$out/model" --cmp=false --enable_profile=true \
      >"$out/compile.log" 2>&1 || rc=$?
  fi
  if [ $rc != 0 ] || [ ! -s "$out/model/compiler_profile_0.txt" ]; then
    printf '%s\t%s\tthe compile failed (status %s; logs in %s)\n' "$net" "$type" "$rc" "$out" >"$out.row"
    return
  fi
  "$PY" bench/codegen_roofline.py --net "$net" --type "$type" \
    --profile "$out/model/compiler_profile_0.txt" >"$out.row"
}

for net in $NETS; do
  [ -s "$DIR/$net.pt" ] ||
    "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$DIR/$net.pt" >/dev/null
done
for net in $NETS; do
  for type in $TYPES; do
    while [ "$(jobs -rp | wc -l)" -ge "$PROCS" ]; do wait -n || true; done
    run_one "$net" "$type" &
  done
done
wait

printf "%-13s %-5s %10s %10s %8s %10s %6s %4s %4s  %s\n" net type cycles compute dw memory ratio bd% dma% \
  "worst layers (tag: attributed/bound cycles)"
for net in $NETS; do
  for type in $TYPES; do
    awk -F'\t' 'NF < 10 { printf "%-13s %-5s %s\n", $1, $2, $3; next }
      { printf "%-13s %-5s %10d %10d %8d %10d %6.2f %4d %4d  %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10 }' \
      "$DIR/$net.$type.row"
  done
done
echo "cycles: sum of TCYC of compiler_profile_0.txt (the estimators' cycles, 1 GHz); compute: conv and"
echo "linear MACs over 1,024 (FP32), 8,192 (FP16/BF16), 16,384 (INT8) MACs/cycle of 64 NPUs, plus dw: the"
echo "depthwise layers at the backend's depthwise estimate of one command a layer (its fewest cycles);"
echo "memory: weights, biases, input and output once at 54.02 bytes/cycle; ratio = cycles / max(compute, memory)"
