#!/usr/bin/env bash
# The quantised road judged against the float network: every traced
# torchvision classifier of the zoo (seeded untrained weights, as
# bench/compile_zoo.sh makes them) is exported by `qynetp --mode=1`,
# quantised by `calibrator` (symmetric and asymmetric, MAX thresholds) and
# compiled by `qynetu --cmp=true` for the QY7104X (chip against libjfw's
# 8-bit forward). For each form that compiles, libjfw's 8-bit result (the
# one the checked compile found the chip to compute) is measured against
# PyTorch's float result on COUNT seeded U(-1, 1) inputs, the calibration's
# own distribution: smallest and mean cosine, inputs with the same top-1
# class, the spread of the float logits over the inputs and the rms 8-bit
# error. A form that stops names the stage and its last line.
#   bench/quant_zoo.sh [--pretrained] [--table]
#     --table: the table of the last run only
#     --pretrained: trained weights instead of seeded ones, for the nets that
#       have a Hugging Face repository below (timm's ResNets, whose parameter
#       names are torchvision's: resnet50 the a1 recipe, resnet50_tv
#       torchvision's original one; timm's MobileNetV2, mapped onto
#       torchvision's in order; and, not run by default, microsoft/resnet-50 as
#       resnet50_ms, a transformers ResNet mapped by name onto torchvision's
#       resnet50, whose weights are a1's to the last bit): the weights are downloaded once into the
#       Hugging Face cache (HF_* variables as set) by huggingface_hub in a
#       venv of its own; the models and logs go to $BUILD_DIR/quant_zoo_pretrained.
#       Calibrated and measured on natural photographs instead (scikit-image's
#       skimage.data, python3-skimage): ZOO_CALIB crops as .npy files through
#       the calibrator's --input_folder, COUNT other crops measured, by the
#       ZOO_TH threshold method: centred-logit and plain cosine, top-1
#       agreement and agreement where float is sure (p >= 0.5). The anchor
#       beside them: ONNX Runtime's static quantisation of the same nets
#       (bench/quant_zoo_ort.py; per-channel 8-bit weights, 8-bit QDQ
#       activations by MinMax, Entropy and Percentile calibration on the same
#       crops), onnxruntime and onnx pinned in a venv of their own (ZOO_ORT_VENV,
#       default ~/.cache/qytpu/ort; ZOO_ORT=0 leaves it out).
# Environment:
#   BUILD_DIR  build tree with bin/{qynetp,qynetu,calibrator,quant_forward}
#              (default build; its programs find lib/ as installed ones do)
#   ZOO_NETS   the nets (default: the 16 classifiers below)
#   ZOO_DIR    where models and logs are kept (default $BUILD_DIR/quant_zoo)
#   ZOO_SIZE   input height and width (default 224)
#   ZOO_COUNT  inputs measured per net (default 100)
#   ZOO_ITER   calibration iterations (default 8)
#   ZOO_PROCS  nets run at once (default and at most 4)
#   ZOO_HF_VENV  the venv of --pretrained, made once with pinned versions and
#              the system's torch (default ~/.cache/qytpu/hf)
#   ZOO_CALIB  calibration crops of --pretrained (default 16)
#   ZOO_TH     threshold method of --pretrained (default KL; seeded: MAX)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
if [ "${1:-}" = --pretrained ]; then
  export ZOO_PRETRAINED=1
  shift
fi
PRETRAINED=${ZOO_PRETRAINED:-0}
# The trained weights of --pretrained: net -> Hugging Face repository.
declare -A HF_REPO=([resnet18]=timm/resnet18.a1_in1k [resnet50]=timm/resnet50.a1_in1k
  [mobilenet_v2]=timm/mobilenetv2_100.ra_in1k [resnet50_tv]=timm/resnet50.tv_in1k
  [resnet50_ms]=microsoft/resnet-50)
# Repositories whose names are not torchvision's: the timm model that orders them.
declare -A HF_TIMM=([mobilenet_v2]=mobilenetv2_100)
# Nets that are a torchvision net of other weights, and those whose weights
# are a transformers model's (mapped by name, checked against it).
declare -A HF_ARCH=([resnet50_tv]=resnet50 [resnet50_ms]=resnet50)
declare -A HF_TRANSFORMERS=([resnet50_ms]=1)
HF_PINS=("huggingface-hub==0.24.7" "safetensors==0.4.5" "timm==0.9.16")
HF_VENV=${ZOO_HF_VENV:-$HOME/.cache/qytpu/hf}
ORT_PINS=("onnxruntime==1.17.3" "onnx==1.16.1" "numpy==1.26.4")
ORT_VENV=${ZOO_ORT_VENV:-$HOME/.cache/qytpu/ort}
ORT=${ZOO_ORT:-1}
# Heaviest first, so that the long ones start at once.
DEFAULT_NETS="vgg11 convnext_tiny inception_v3 resnext50_32x4d resnet50 densenet121
  resnet18 googlenet squeezenet1_0 alexnet efficientnet_b0 regnet_x_400mf mobilenet_v2
  mnasnet1_0 shufflenet_v2_x1_0 mobilenet_v3_small"
if [ "$PRETRAINED" = 1 ]; then
  DEFAULT_NETS="resnet50 resnet50_tv resnet18 mobilenet_v2"
  ZOO_DIR=$(realpath -m "${ZOO_DIR:-$BUILD_DIR/quant_zoo_pretrained}")
else
  ZOO_DIR=$(realpath -m "${ZOO_DIR:-$BUILD_DIR/quant_zoo}")
fi
NETS=${ZOO_NETS:-$DEFAULT_NETS}
export ZOO_DIR
SIZE=${ZOO_SIZE:-224}
COUNT=${ZOO_COUNT:-100}
ITER=${ZOO_ITER:-8}
CALIB=${ZOO_CALIB:-16}
if [ "$PRETRAINED" = 1 ]; then TH=${ZOO_TH:-KL}; else TH=${ZOO_TH:-MAX}; fi
PROCS=${ZOO_PROCS:-4}
((PROCS >= 1 && PROCS <= 4)) || { echo "quant_zoo: ZOO_PROCS must be 1 to 4" >&2; exit 2; }
PY=/usr/bin/python3
TRACE_PY=$PY
if [ "$PRETRAINED" = 1 ]; then
  # The system's torch and torchvision, huggingface_hub and safetensors pinned.
  if [ "${1:-}" != --one ] && [ "${1:-}" != --table ] &&
      ! "$HF_VENV/bin/python" -c "import huggingface_hub, safetensors, timm, torchvision" 2>/dev/null; then
    "$PY" -m venv --system-site-packages "$HF_VENV"
    "$HF_VENV/bin/pip" install -q "${HF_PINS[@]}"
  fi
  TRACE_PY=$HF_VENV/bin/python
  if [ "$ORT" = 1 ] && [ "${1:-}" != --one ] && [ "${1:-}" != --table ] &&
      ! "$ORT_VENV/bin/python" -c "import onnxruntime, onnx" 2>/dev/null; then
    "$PY" -m venv "$ORT_VENV"
    "$ORT_VENV/bin/pip" install -q "${ORT_PINS[@]}"
  fi
fi
FORMS="sym asym"
[ "$PRETRAINED" = 1 ] && [ "$ORT" = 1 ] && FORMS="sym asym ort_MinMax ort_Entropy ort_Percentile"
BIN=$BUILD_DIR/bin
for t in qynetp qynetu calibrator quant_forward; do
  [ -x "$BIN/$t" ] || { echo "quant_zoo: $BIN/$t is not built (qynetp_tool qynetu_tool calibrator quant_forward backend_7104x qycpu)" >&2; exit 1; }
done
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

# Last line of a stage's log that says why it stopped.
why() {
  local line
  line=$(grep -E 'ASSERT|[Ee]rror|refuse|not supported|failed|^F[0-9]{4}|^E[0-9]{4}' "$1" |
    grep -v 'cannot load firmware' | tail -1 || true)
  [ -n "$line" ] || line=$(grep -v '^\s*$' "$1" | tail -1 || true)
  echo "${line:0:200}"
}

# One net: every stage, one result line per form in $dir/<form>.line.
one() {
  local net=$1 dir="$ZOO_DIR/$1" shape="[1,3,$SIZE,$SIZE]" arch=${HF_ARCH[$1]:-$1}
  mkdir -p "$dir"
  rm -f "$dir"/*.line
  if [ ! -s "$dir/net.pt" ]; then
    local weights=()
    if [ "$PRETRAINED" = 1 ]; then
      local repo=${HF_REPO[$net]:-}
      [ -n "$repo" ] || { echo "trace: no trained weights known for $net" >"$dir/sym.line"; return; }
      local file
      file=$("$HF_VENV/bin/python" -c 'import sys; from huggingface_hub import hf_hub_download
if sys.argv[2] == "1": hf_hub_download(sys.argv[1], "config.json")
print(hf_hub_download(sys.argv[1], "model.safetensors"))' "$repo" "${HF_TRANSFORMERS[$net]:-0}" \
        2>"$dir/download.log") ||
        { echo "download of $repo: $(why "$dir/download.log")" >"$dir/sym.line"; return; }
      local map=()
      if [ -n "${HF_TIMM[$net]:-}" ]; then
        map=(--timm "${HF_TIMM[$net]}")
      elif [ -n "${HF_TRANSFORMERS[$net]:-}" ]; then
        map=(--transformers)
      fi
      if [ ${#map[@]} != 0 ]; then
        "$HF_VENV/bin/python" bench/quant_zoo.py weights --arch "$arch" "${map[@]}" \
          --src "$file" --out "$dir/weights.pt" >"$dir/weights.log" 2>&1 ||
          { echo "weights: $(why "$dir/weights.log")" >"$dir/sym.line"; return; }
        file=$dir/weights.pt
      fi
      weights=(--weights "$file")
    fi
    "$TRACE_PY" qynetp/tools/make_traced_model.py --arch "$arch" --size "$SIZE" "${weights[@]}" \
      --out "$dir/net.pt" >"$dir/trace.log" 2>&1 ||
      { echo "trace: $(why "$dir/trace.log")" >"$dir/sym.line"; return; }
  fi
  rm -rf "$dir/fp32"
  local rc=0
  "$BIN/qynetp" --mode=1 --model="$dir/net.pt" --shapes="$shape" --target=QY7104X \
    --outdir="$dir/fp32" --cmp=true >"$dir/export.log" 2>&1 || rc=$?
  if [ $rc != 0 ]; then
    echo "export (status $rc): $(why "$dir/export.log")" >"$dir/sym.line"
    return
  fi
  local data=() compare=()
  if [ "$PRETRAINED" = 1 ]; then
    rm -rf "$dir/calib"
    "$PY" bench/quant_zoo.py photos --model "$dir/net.pt" --size "$SIZE" --calib "$CALIB" \
      --count "$COUNT" --calib-dir "$dir/calib" --inputs "$dir/in.f32" --ref "$dir/ref.f32"
    data=(--input_folder="$dir/calib")
    compare=(--photos)
  else
    "$PY" bench/quant_zoo.py inputs --model "$dir/net.pt" --shape "1,3,$SIZE,$SIZE" \
      --count "$COUNT" --inputs "$dir/in.f32" --ref "$dir/ref.f32"
  fi
  local form flags
  for form in sym asym; do
    flags=()
    [ $form = asym ] && flags=(--asym_threshold)
    local q="$dir/$form"
    rm -rf "$q" && mkdir -p "$q"
    cp "$dir/fp32/pytorch_model_qynetp.prototxt" "$dir/fp32/pytorch_model_qynetp.fp32jmodel" "$q/"
    local stem="$q/pytorch_model_qynetp"
    rc=0
    "$BIN/calibrator" --target=QY7104X --model="$stem.prototxt" --weights="$stem.fp32jmodel" \
      --iterations="$ITER" --th_method="$TH" "${data[@]}" "${flags[@]}" \
      --dump_dist="$q/dist.txt" quantize \
      >"$q/calibrate.log" 2>&1 || rc=$?
    if [ $rc != 0 ]; then
      echo "calibrate (status $rc): $(why "$q/calibrate.log")" >"$dir/$form.line"
      continue
    fi
    "$BIN/qynetu" --model="${stem}_int8.prototxt" --weight="$stem.int8jmodel" --target=QY7104X \
      --shapes="$shape" --outdir="$q/int8" --cmp=true --v=4 >"$q/qynetu.log" 2>&1 || rc=$?
    if [ $rc != 0 ]; then
      echo "compile (status $rc): $(why "$q/qynetu.log")" >"$dir/$form.line"
      continue
    fi
    # The checked compile says nothing on success but each tensor it checked.
    if ! grep -qE 'success: check (local|global) tensor' "$q/qynetu.log"; then
      echo "compile: no tensor checked on the C model" >"$dir/$form.line"
      continue
    fi
    if ! "$BIN/quant_forward" "${stem}_int8.prototxt" "$stem.int8jmodel" int8 "$dir/in.f32" \
        "$COUNT" "$q/got.f32" >"$q/forward.log" 2>&1; then
      echo "8-bit forward: $(why "$q/forward.log")" >"$dir/$form.line"
      continue
    fi
    echo "ok $("$PY" bench/quant_zoo.py compare --ref "$dir/ref.f32" --got "$q/got.f32" \
      --count "$COUNT" "${compare[@]}")" >"$dir/$form.line"
  done
  [ "$PRETRAINED" = 1 ] && [ "$ORT" = 1 ] || return 0
  if ! "$PY" bench/quant_zoo.py onnx --model "$dir/net.pt" --shape "1,3,$SIZE,$SIZE" \
      --out "$dir/net.onnx" >"$dir/onnx.log" 2>&1; then
    echo "onnx export: $(why "$dir/onnx.log")" >"$dir/ort_MinMax.line"
    return 0
  fi
  local method
  for method in MinMax Entropy Percentile; do
    if ! "$ORT_VENV/bin/python" bench/quant_zoo_ort.py --onnx "$dir/net.onnx" \
        --calib "$dir/calib" --method "$method" --inputs "$dir/in.f32" \
        --shape "1,3,$SIZE,$SIZE" --count "$COUNT" --out "$dir/ort_$method.f32" \
        >"$dir/ort_$method.log" 2>&1; then
      echo "onnxruntime: $(why "$dir/ort_$method.log")" >"$dir/ort_$method.line"
      continue
    fi
    echo "ok $("$PY" bench/quant_zoo.py compare --ref "$dir/ref.f32" --got "$dir/ort_$method.f32" \
      --count "$COUNT" --photos)" >"$dir/ort_$method.line"
  done
}

if [ "${1:-}" = --one ]; then
  one "$2"
  exit 0
fi

mkdir -p "$ZOO_DIR"
start=$(date +%s)
# --table prints the lines of an earlier run only.
if [ "${1:-}" != --table ]; then
  printf '%s\n' $NETS | xargs -P "$PROCS" -I{} bash "$0" --one {}
fi
if [ "$PRETRAINED" = 1 ]; then
  HEAD=(net form "min ccos" "mean ccos" "min cos" "mean cos" top-1 sure)
  FMT="%-14s %-15s %9s %9s %8s %8s %7s %7s\n"
else
  HEAD=(net form "min cos" "mean cos" top-1 spread "rms err")
  FMT="%-20s %-5s %8s %8s %7s %8s %8s\n"
fi
# shellcheck disable=SC2059
printf "$FMT" "${HEAD[@]}"
for net in $NETS; do
  for form in $FORMS; do
    f="$ZOO_DIR/$net/$form.line"
    [ -s "$f" ] || continue
    read -r first rest <"$f"
    if [ "$first" = ok ]; then
      # shellcheck disable=SC2086,SC2059
      printf "$FMT" "$net" "$form" $rest
    else
      printf "%-20s %-5s stops at %s %s\n" "$net" "$form" "$first" "$rest"
    fi
  done
done
if [ "$PRETRAINED" = 1 ]; then
  echo "trained weights, $SIZE x $SIZE crops of photographs: $CALIB calibrating ($TH)," \
    "$COUNT others measured; $PROCS nets at once; $(($(date +%s) - start)) s"
else
  echo "seeded weights, $SIZE x $SIZE inputs, $ITER calibration iterations ($TH), $COUNT seeded" \
    "U(-1, 1) inputs measured; $PROCS nets at once; $(($(date +%s) - start)) s"
fi
