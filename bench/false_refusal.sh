#!/usr/bin/env bash
# The result check's false-refusal run over whole zoos (not a test: it takes
# long and needs the frameworks). Every net of each front end's zoo is
# compiled with the check on inputs of several kinds and seeds, given to the
# program the way a user gives them:
#   normal     standard normal values
#   uniform11  uniform in [-1, 1]
#   uniform01  uniform in [0, 1]
#   photo      a crop of one of the photographs skimage.data ships (Debian's
#              python3-skimage), scaled to the net's input and normalised as
#              the net expects (the seed picks the image, the crop and a
#              mirror)
# A checked compile that fails where the plain compile (--cmp=false) of the
# same net and mode succeeds is a refusal. Each checked compile writes its
# QYCOMPILER_CMP_MEASURE file; the report prints per front end and layer
# kind the compared tensors, the headroom (the largest |got - exp| as a share
# of the element's bound) and the refusals with the first failure line of
# each, and the headroom and the bound's size (as a share of the range R)
# per depth, the tensor's order in its measure file. Status 1 on a refusal.
#
#   bench/false_refusal.sh [front end ...]   (default: qynetp qynett qypaddle qynetd)
# Front ends and their zoos (quick matrix; FULL=1 for the larger one):
#   qynetp    torchvision classifiers traced as bench/compile_zoo.sh traces
#             them (seeded weights, ImageNet mean/std for photographs), and
#             with trained weights from the model hub: timm/resnet18.a1_in1k
#             (its safetensors loaded into torchvision's resnet18) and
#             google/vit-base-patch16-224 (eager attention, traced); modes
#             static, dyn (--dyn=true), fp16 and bf16
#             (QYCOMPILER_LAYER_DTYPE_MODE) on FR_MODE_NETS; the 16-bit
#             modes also on torchvision's video classifiers (FR_VIDEO_NETS,
#             clips of 8 frames of 112 x 112, s3d 16 of 224 x 224; a
#             photograph clip is a sequence of photographs) and segmentation
#             models (FR_SEG_NETS, their "out" tensor)
#   qynett    Keras applications frozen by qynett/tools/make_frozen_model.py
#             as bench/mutation_zoo.sh makes them (Keras' own preprocessing
#             for photographs); modes static and dyn (on FR_QYNETT_DYN_NETS)
#   qypaddle  paddle.vision classifiers (qypaddle/tools/make_paddle_model.py,
#             PADDLE_SIZE, default 64). qypaddle ignores --input_folder, so
#             by default its own generator makes the inputs: uniform11 and
#             uniform01 through --descs and --seed; normal and photo are left
#             out (FR_PADDLE_INPUTS=1 gives every kind through --input_folder
#             once the program reads it)
#   qynetd    Debian's Darknet cfgs with seeded weights (DARKNET_SIZE, default
#             64), inputs through --input as raw float32, photographs in [0, 1]
# Environment:
#   BUILD_DIR        build tree with bin/ and platform-lib/ (default build)
#   FULL=1           the full matrix (more nets, every mode on every net)
#   FR_KINDS         input kinds (default: normal uniform11 uniform01 photo)
#   FR_SEEDS         seeds (default: 0 1 2 3 4)
#   FR_MODES         modes to run where a front end has them (default:
#                    static dyn fp16 bf16)
#   FR_QYNETP_NETS, FR_HF_NETS (timm-resnet18 vit-base; empty: none),
#   FR_MODE_NETS, FR_VIDEO_NETS, FR_SEG_NETS, FR_QYNETT_NETS, FR_QYNETT_DYN_NETS, FR_PADDLE_NETS,
#   FR_DARKNET_CFGS  the nets
#   FR_DIR           made and traced models, kept between runs
#                    (default $BUILD_DIR/false_refusal)
#   FR_WORK          logs, measure files and results of this run (default a
#                    new folder under $FR_DIR/runs; printed at the end)
#   FR_CPUS          the cores the compiles run on, one compile per core at a
#                    time (default: the last three)
#   TF_PY, PADDLE_PY, HF_PY  the frameworks' interpreters (the project's
#                    venvs under ~/.cache/qytpu)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FR_DIR=${FR_DIR:-$BUILD_DIR/false_refusal}
PY=/usr/bin/python3
TF_PY=${TF_PY:-$HOME/.cache/qytpu/tf/bin/python}
PADDLE_PY=${PADDLE_PY:-$HOME/.cache/qytpu/paddle/bin/python}
HF_PY=${HF_PY:-$HOME/.cache/qytpu/hf/bin/python}
PADDLE_SIZE=${PADDLE_SIZE:-64}
DARKNET_SIZE=${DARKNET_SIZE:-64}
HELPER=bench/false_refusal.py

# The input a net expects from a photograph (see false_refusal.py normalise).
keras_norm() {
  case $1 in
    resnet50 | vgg16) echo caffe ;;
    mobilenet_v2 | nasnetmobile) echo tf ;;
    *) echo unit ;;
  esac
}

# The input shape of a torchvision net for qynetp.
qynetp_shape() {
  case $1 in
    s3d) echo "[1,3,16,224,224]" ;;
    r3d_18 | mc3_18 | r2plus1d_18) echo "[1,3,8,112,112]" ;;
    *) echo "[1,3,224,224]" ;;
  esac
}

# --compile FRONT NET KIND SEED MODE CMP OUTDIR: one compile (run by the
# helper on its core, QYCOMPILER_CMP_MEASURE set for the checked one).
compile_one() {
  local front=$1 net=$2 kind=$3 seed=$4 mode=$5 cmp=$6 out=$7
  local in=$FR_WORK/in/$front-$net-$kind-$seed dyn=false
  local -a input=()
  case $mode in
    dyn) dyn=true ;;
    fp16 | bf16) export QYCOMPILER_LAYER_DTYPE_MODE=$mode ;;
  esac
  # make_input SHAPE LAYOUT NORM: the input file of this kind and seed.
  make_input() {
    [ "$cmp" = true ] || return 0
    [ -s "$in/input0.npy" ] || "$PY" "$HELPER" input "$kind" "$seed" "$1" "$2" "$3" "$in" ||
      { echo "false_refusal: no input made" >&2; exit 3; }
  }
  case $front in
    qynetp)
      local model=$FR_DIR/qynetp/$net.pt norm=imagenet shape
      [ "$net" = vit-base ] && norm=half
      shape=$(qynetp_shape "$net")
      make_input "$shape" nchw "$norm"
      [ "$cmp" = true ] && input=(--input_folder="$in")
      exec "$BUILD_DIR/bin/qynetp" --model="$model" --shapes="$shape" --target=QY7104X \
        --cmp="$cmp" --dyn="$dyn" "${input[@]}" --outdir="$out"
      ;;
    qynett)
      local dir=$FR_DIR/qynett/$net shape
      shape=$(sed -n 's/^shape: //p' "$dir/model.txt")
      make_input "$shape" nhwc "$(keras_norm "$net")"
      [ "$cmp" = true ] && input=(--input_folder="$in")
      exec "$BUILD_DIR/bin/qynett" --model="$dir/$net.pb" \
        --input_names="$(sed -n 's/^input: //p' "$dir/model.txt")" \
        --output_names="$(sed -n 's/^output: //p' "$dir/model.txt")" --shapes="$shape" \
        "${input[@]}" --target=QY7104X --cmp="$cmp" --dyn="$dyn" --outdir="$out"
      ;;
    qypaddle)
      local shape="[1,3,$PADDLE_SIZE,$PADDLE_SIZE]"
      if [ "${FR_PADDLE_INPUTS:-0}" = 1 ]; then
        make_input "$shape" nchw imagenet
        [ "$cmp" = true ] && input=(--input_folder="$in")
      else
        case $kind in
          uniform11) input=(--descs="[0, fp32, -1, 1]" --seed="$seed") ;;
          uniform01) input=(--descs="[0, fp32, 0, 1]" --seed="$seed") ;;
          *) echo "false_refusal: qypaddle makes no $kind input itself" >&2; exit 3 ;;
        esac
      fi
      CMODEL_GLOBAL_MEM_SIZE=0x20000000 exec "$BUILD_DIR/bin/qypaddle" \
        --model="$FR_DIR/qypaddle/$net" --shapes="$shape" "${input[@]}" --target=QY7104X \
        --cmp="$cmp" --dyn="$dyn" --outdir="$out"
      ;;
    qynetd)
      local shape="[1,3,$DARKNET_SIZE,$DARKNET_SIZE]"
      make_input "$shape" nchw unit
      [ "$cmp" = true ] && input=(--input="$in/input0.bin")
      exec "$BUILD_DIR/bin/qynetd" --model="/usr/share/darknet/cfg/$net.cfg" \
        --weight="$FR_DIR/qynetd/$net-$DARKNET_SIZE.weights" --shapes="$shape" "${input[@]}" \
        --target=QY7104X --cmp="$cmp" --dyn="$dyn" --outdir="$out"
      ;;
  esac
  echo "false_refusal: unknown front end $front" >&2
  exit 2
}

if [ "${1:-}" = --compile ]; then
  shift
  compile_one "$@"
fi

FRONTS=${*:-qynetp qynett qypaddle qynetd}
KINDS=${FR_KINDS:-normal uniform11 uniform01 photo}
SEEDS=${FR_SEEDS:-0 1 2 3 4}
MODES=${FR_MODES:-static dyn fp16 bf16}
if [ "${FULL:-0}" = 1 ]; then
  D_QYNETP="resnet18 resnet50 vgg11 regnet_x_400mf resnext50_32x4d alexnet mobilenet_v2
    googlenet inception_v3 mnasnet1_0 densenet121 shufflenet_v2_x1_0 squeezenet1_0
    mobilenet_v3_small efficientnet_b0 wide_resnet50_2 fcn_resnet50"
  D_MODE_NETS=$D_QYNETP
  D_VIDEO="r3d_18 mc3_18 r2plus1d_18 s3d"
  D_SEG="deeplabv3_mobilenet_v3_large lraspp_mobilenet_v3_large fcn_resnet50 deeplabv3_resnet50"
  D_QYNETT="cnn mobilenet_v2 resnet50 vgg16 nasnetmobile"
  D_QYNETT_DYN=$D_QYNETT
  D_PADDLE="resnet18 resnet50 mobilenet_v1 mobilenet_v2 shufflenet_v2_x1_0 squeezenet1_0"
  D_DARKNET="jnet-conv darknet19 yolov3-tiny tiny resnet18 yolov2-tiny darknet extraction
    resnet50 yolov3 vgg-conv"
else
  D_QYNETP="resnet18 resnet50 mobilenet_v2"
  D_MODE_NETS="resnet18 mobilenet_v2"
  D_VIDEO="r3d_18 mc3_18 r2plus1d_18"
  D_SEG="deeplabv3_mobilenet_v3_large lraspp_mobilenet_v3_large"
  D_QYNETT="cnn mobilenet_v2 resnet50"
  D_QYNETT_DYN="mobilenet_v2 resnet50"
  D_PADDLE="resnet18 mobilenet_v2"
  D_DARKNET="jnet-conv darknet19 yolov3-tiny tiny resnet18 yolov2-tiny"
fi
QYNETP_NETS=${FR_QYNETP_NETS-$D_QYNETP}
HF_NETS=${FR_HF_NETS-timm-resnet18 vit-base}
MODE_NETS=${FR_MODE_NETS-$D_MODE_NETS}
VIDEO_NETS=${FR_VIDEO_NETS-$D_VIDEO}
SEG_NETS=${FR_SEG_NETS-$D_SEG}
QYNETT_NETS=${FR_QYNETT_NETS-$D_QYNETT}
QYNETT_DYN_NETS=${FR_QYNETT_DYN_NETS-$D_QYNETT_DYN}
PADDLE_NETS=${FR_PADDLE_NETS-$D_PADDLE}
DARKNET_CFGS=${FR_DARKNET_CFGS-$D_DARKNET}
# One line each, so that a net is found by " $net " in the list.
MODE_NETS=$(echo $MODE_NETS)
QYNETT_DYN_NETS=$(echo $QYNETT_DYN_NETS)
if [ -z "${FR_CPUS:-}" ]; then
  n=$(nproc)
  FR_CPUS="$((n - 3)) $((n - 2)) $((n - 1))"
fi
MAKE_CPU=${FR_CPUS%% *}

for tool in qynetp qynett qypaddle qynetd; do
  [[ " $FRONTS " == *" $tool "* ]] || continue
  [ -x "$BUILD_DIR/bin/$tool" ] ||
    { echo "false_refusal: $BUILD_DIR/bin/$tool is not built" >&2; exit 2; }
done
if [[ " $KINDS " == *" photo "* ]] && ! "$PY" -c "import skimage.data" 2>/dev/null; then
  echo "false_refusal: the photographs need Debian's python3-skimage (apt-get install" \
    "python3-skimage)" >&2
  exit 2
fi

mkdir -p "$FR_DIR"
FR_WORK=${FR_WORK:-$FR_DIR/runs/$(date -u +%Y%m%dT%H%M%S)}
mkdir -p "$FR_WORK"
FR_WORK=$(cd "$FR_WORK" && pwd)
jobs=$FR_WORK/jobs
: >"$jobs"
made() { taskset -c "$MAKE_CPU" "$@" >"$FR_WORK/make.log" 2>&1 || { tail -3 "$FR_WORK/make.log"; false; }; }
add_jobs() { # FRONT NET MODE [KIND...]
  local front=$1 net=$2 mode=$3 kind seed
  shift 3
  for kind in "$@"; do
    for seed in $SEEDS; do echo "$front $net $kind $seed $mode" >>"$jobs"; done
  done
}
has_mode() { [[ " $MODES " == *" $1 "* ]]; }

for front in $FRONTS; do
  mkdir -p "$FR_DIR/$front"
  case $front in
    qynetp)
      for net in $QYNETP_NETS $HF_NETS; do
        model=$FR_DIR/qynetp/$net.pt
        if [ ! -s "$model" ]; then
          case $net in
            timm-resnet18 | vit-base) made "$HF_PY" "$HELPER" hf "$net" "$model.tmp" ;;
            *) made "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$model.tmp" ;;
          esac && mv "$model.tmp" "$model" || { echo "qynetp $net: not made (left out)"; continue; }
        fi
        has_mode static && add_jobs qynetp "$net" static $KINDS
        if [[ " $MODE_NETS " == *" $net "* ]]; then
          for mode in dyn fp16 bf16; do has_mode $mode && add_jobs qynetp "$net" $mode $KINDS; done
        fi
      done
      # Video and segmentation nets in the 16-bit modes.
      for net in $VIDEO_NETS $SEG_NETS; do
        model=$FR_DIR/qynetp/$net.pt
        if [ ! -s "$model" ]; then
          shape=$(qynetp_shape "$net" | tr -d '[]')
          IFS=, read -r _ _ t _ side <<<"$shape"
          [ -n "$side" ] || { side=$t; t=1; }
          made "$PY" qynetp/tools/make_traced_model.py --arch "$net" --size "$side" --frames "$t" \
            --out "$model.tmp" && mv "$model.tmp" "$model" ||
            { echo "qynetp $net: not made (left out)"; continue; }
        fi
        for mode in fp16 bf16; do has_mode $mode && add_jobs qynetp "$net" $mode $KINDS; done
      done
      ;;
    qynett)
      for net in $QYNETT_NETS; do
        dir=$FR_DIR/qynett/$net
        if [ ! -s "$dir/model.txt" ]; then
          mkdir -p "$dir"
          taskset -c "$MAKE_CPU" "$TF_PY" qynett/tools/make_frozen_model.py "$net" "$dir" \
            >"$dir/model.txt.tmp" 2>"$FR_WORK/make.log" && mv "$dir/model.txt.tmp" "$dir/model.txt" ||
            { tail -3 "$FR_WORK/make.log"; echo "qynett $net: not made (left out)"; continue; }
        fi
        has_mode static && add_jobs qynett "$net" static $KINDS
        [[ " $QYNETT_DYN_NETS " == *" $net "* ]] && has_mode dyn && add_jobs qynett "$net" dyn $KINDS
      done
      ;;
    qypaddle)
      pkinds=$KINDS
      if [ "${FR_PADDLE_INPUTS:-0}" != 1 ]; then
        pkinds=$(for k in $KINDS; do case $k in uniform11 | uniform01) echo "$k" ;; esac; done)
        echo "qypaddle: --input_folder is not read by the program; its own uniform inputs" \
          "only (normal and photo left out)"
      fi
      for net in $PADDLE_NETS; do
        dir=$FR_DIR/qypaddle/$net
        if [ ! -s "$dir/model.pdmodel" ]; then
          mkdir -p "$dir"
          made "$PADDLE_PY" qypaddle/tools/make_paddle_model.py "$net" "$dir" "$PADDLE_SIZE" ||
            { rm -rf "$dir"; echo "qypaddle $net: not made (left out)"; continue; }
        fi
        has_mode static && add_jobs qypaddle "$net" static $pkinds
      done
      ;;
    qynetd)
      for cfg in $DARKNET_CFGS; do
        path=/usr/share/darknet/cfg/$cfg.cfg
        [ -s "$path" ] || { echo "qynetd $cfg: no $path (left out)"; continue; }
        # A connected layer's weights follow the input's size.
        weights=$FR_DIR/qynetd/$cfg-$DARKNET_SIZE.weights
        [ -s "$weights" ] ||
          made "$PY" qynetd/tools/make_darknet_weights.py "$path" "$weights" \
            --height "$DARKNET_SIZE" --width "$DARKNET_SIZE" ||
          { echo "qynetd $cfg: no weights (left out)"; continue; }
        has_mode static && add_jobs qynetd "$cfg" static $KINDS
      done
      ;;
    *) echo "false_refusal: unknown front end $front" >&2; exit 2 ;;
  esac
done

echo "false_refusal: $(wc -l <"$jobs") checked compiles on cores $FR_CPUS (work: $FR_WORK)"
export FR_WORK FR_CPUS BUILD_DIR FR_DIR PY HELPER PADDLE_SIZE DARKNET_SIZE
export FR_SCRIPT=$PWD/bench/false_refusal.sh OMP_NUM_THREADS=1
start=$(date +%s)
"$PY" "$HELPER" run "$jobs" "$FR_WORK/results.jsonl" >"$FR_WORK/progress.log"
end=$(date +%s)
"$PY" "$HELPER" report "$FR_WORK/results.jsonl" | tee "$FR_WORK/report.txt"
status=${PIPESTATUS[0]}
echo "false_refusal: $(wc -l <"$jobs") checked compiles in $((end - start)) s on" \
  "$(echo $FR_CPUS | wc -w) core(s); report in $FR_WORK/report.txt"
exit "$status"
