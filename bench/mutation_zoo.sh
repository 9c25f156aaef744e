#!/usr/bin/env bash
# The result check's mutation run over whole zoos (not a test: it takes long
# and needs the frameworks). For each net that compiles with the check today:
#   1. a checked compile with QYCOMPILER_CMP_MEASURE lists the tensors the
#      check compared; it must pass and write its model;
#   2. for the first compared tensor of each layer kind and element type, one
#      element is moved beyond its bound (QYCOMPILER_CMP_MUTATE=<t>:random=177:2b,
#      twice the element's own bound; integers one unit beyond their
#      allowance), and every float tensor so picked is scaled by 1.01
#      (<t>:all:x1.01);
#   3. each spoiled compile must end with a non-zero status, a line naming the
#      tensor and its layer, no "Compiling succeeded." and no model file.
# It prints one line per net (tensors compared, kinds, compiles, caught,
# missed), each missed mutation with the tail of its log, and the totals;
# status 1 when a mutation was missed or an unchanged compile failed.
#
#   bench/mutation_zoo.sh [front end ...]   (default: torchvision darknet keras)
# Front ends:
#   torchvision  traced torchvision classifiers through qynetp, traced as
#                bench/compile_zoo.sh traces them (ZOO_NETS, default the
#                compile benchmark's six), input MUT_SIZE (default 224)
#   darknet      Debian's Darknet descriptions (/usr/share/darknet/cfg,
#                DARKNET_CFGS) with seeded weights through qynetd, input
#                DARKNET_SIZE (default 64)
#   keras        Keras applications (weights=None, seeded) through qynett
#                (KERAS_NETS, default cnn mobilenet_v2 resnet50), as
#                bench/compile_vs_peers.sh makes them
#   paddle       paddle.vision classifiers (untrained, seeded) through
#                qypaddle (PADDLE_NETS, default resnet18 mobilenet_v2), made
#                by qypaddle/tools/make_paddle_model.py at PADDLE_SIZE
#                (default 64)
#   faults       one-line faults of code generation put into a copy of the
#                tree (FAULT_CASES below), the backend rebuilt from it in
#                $MUT_DIR/faults (ccache keeps it short) and the torchvision
#                nets FAULT_NETS (default mobilenet_v2 shufflenet_v2_x1_0)
#                compiled in FP32, FP16 and BF16 with the faulty backend:
#                each compile must fail with the line of the check that
#                names the layer, and leave no model file
#   suites       the front ends' own mutation tests (qypaddle's
#                paddle.vision-style CNN, the unified road's 8-bit net, the
#                graph language's FP16/BF16 nets, qynetp, qynett, qynetd),
#                run from the build tree's test binaries
# Environment: BUILD_DIR (default build), MUT_DIR (traced and made models,
# default $BUILD_DIR/mutation_zoo), MUT_CPU (core the compiles run on,
# default the last), MUT_LOG (where the missed mutations' logs go), MUT_KINDS
# (an extended regular expression: only tensors of the layer kinds it
# matches, e.g. SOFTMAX, are spoiled; the unchanged compile runs for every
# net; default every kind), MUT_MEASURES (a folder that keeps each net's
# measure file of the unchanged compile, named after the net).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
MUT_DIR=${MUT_DIR:-$BUILD_DIR/mutation_zoo}
CPU=${MUT_CPU:-$(($(nproc) - 1))}
PY=/usr/bin/python3
TF_PY=${TF_PY:-$HOME/.cache/qytpu/tf/bin/python}
PADDLE_PY=${PADDLE_PY:-$HOME/.cache/qytpu/paddle/bin/python}
FRONTS=${*:-torchvision darknet keras}
mkdir -p "$MUT_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MUT_LOG=${MUT_LOG:-$MUT_DIR/missed.log}
: >"$MUT_LOG"
T_COMPILES=0 T_CAUGHT=0 T_MISSED=0 T_NETS=0 T_BROKEN=0

# The tensors of a measure file, one per layer kind and element type:
# "type<TAB>tensor<TAB>named" where named is what the failure line says.
picked_tensors() {
  "$PY" - "$1" <<'PY'
import sys
seen, kinds = set(), set()
for line in open(sys.argv[1], errors="replace"):
    f = line.rstrip("\n").split("\t")
    if len(f) < 2:
        continue
    typ, info = f[0], f[1]
    dyn = "dynamic run output "
    if info.startswith(dyn):
        of = info.find(" of layer layer_id=")
        ty = info.find(" type=", of)
        nm = info.find(" name=", ty)
        if nm < 0:
            continue
        tensor, kind, named = info[len(dyn):of], info[ty + 6:nm], info
    else:
        a = info.find(" tensor '")
        b = info.find("' of layer '", a)
        c = info.rfind("' (")
        if a < 0 or b < 0 or c < b or not info.endswith(")"):
            continue
        tensor, layer, kind = info[a + 9:b], info[b + 12:c], info[c + 3:-1]
        named = "tensor '%s' of layer '%s'" % (tensor, layer)
    if tensor in seen:
        continue
    seen.add(tensor)
    if (kind, typ) in kinds:
        continue
    kinds.add((kind, typ))
    print("%s\t%s\t%s\t%s" % (typ, kind, tensor, named))
PY
}

# run_net <label> <model file name> <command...>: the command compiles into
# $OUT (exported) and reads QYCOMPILER_CMP_MEASURE / QYCOMPILER_CMP_MUTATE.
run_net() {
  local label=$1 model=$2
  shift 2
  local measure="$work/measure.tsv" log="$work/log" compiles=0 caught=0 missed=0 kinds=0
  rm -f "$measure"
  rm -rf "$work/out"
  T_NETS=$((T_NETS + 1))
  if ! OUT="$work/out" QYCOMPILER_CMP_MEASURE="$measure" taskset -c "$CPU" "$@" >"$log" 2>&1 ||
    [ ! -e "$work/out/$model" ]; then
    echo "$label: the unchanged checked compile fails (left out):"
    tail -3 "$log" | sed 's/^/    /'
    T_BROKEN=$((T_BROKEN + 1))
    return
  fi
  local compared
  compared=$(cut -f2 "$measure" | sort -u | wc -l)
  [ -n "${MUT_MEASURES:-}" ] && mkdir -p "$MUT_MEASURES" &&
    cp "$measure" "$MUT_MEASURES/${label// /_}.tsv"
  while IFS=$'\t' read -r typ kind tensor named; do
    if [ -n "${MUT_KINDS:-}" ] && ! [[ $kind =~ $MUT_KINDS ]]; then continue; fi
    kinds=$((kinds + 1))
    local values=("$tensor:random=177:2b")
    case $typ in F32 | F16 | BF16) values+=("$tensor:all:x1.01") ;; esac
    for v in "${values[@]}"; do
      rm -rf "$work/out"
      OUT="$work/out" QYCOMPILER_CMP_MUTATE="$v" taskset -c "$CPU" "$@" >"$log" 2>&1
      local status=$?
      compiles=$((compiles + 1))
      if [ $status -ne 0 ] && grep -qF -- "$named" "$log" &&
        ! grep -q "Compiling succeeded." "$log" && [ ! -e "$work/out/$model" ]; then
        caught=$((caught + 1))
      else
        missed=$((missed + 1))
        {
          echo "== $label: QYCOMPILER_CMP_MUTATE=$v ($kind, $typ): status $status"
          grep -F -- "$named" "$log" | head -2
          tail -4 "$log"
        } >>"$MUT_LOG"
        echo "    missed: $v ($kind, $typ), status $status"
      fi
    done
  done < <(picked_tensors "$measure")
  printf "%-28s compared %5d  kinds %3d  compiles %4d  caught %4d  missed %3d\n" "$label" \
    "$compared" "$kinds" "$compiles" "$caught" "$missed"
  T_COMPILES=$((T_COMPILES + compiles)) T_CAUGHT=$((T_CAUGHT + caught))
  T_MISSED=$((T_MISSED + missed))
}

qynetp_compile() { "$BUILD_DIR/bin/qynetp" --model="$1" --shapes="$2" --target=QY7104X --cmp=true --outdir="$OUT"; }
qynetd_compile() {
  "$BUILD_DIR/bin/qynetd" --model="$1" --weight="$2" --shapes="$3" --target=QY7104X --cmp=true \
    --outdir="$OUT"
}
qynett_compile() {
  local dir=$1 net=$2
  "$BUILD_DIR/bin/qynett" --model="$dir/$net.pb" --input_names="$(sed -n 's/^input: //p' "$dir/model.txt")" \
    --output_names="$(sed -n 's/^output: //p' "$dir/model.txt")" \
    --shapes="$(sed -n 's/^shape: //p' "$dir/model.txt")" --input_folder="$dir" \
    --target=QY7104X --cmp=true --outdir="$OUT"
}
qypaddle_compile() {
  CMODEL_GLOBAL_MEM_SIZE=0x20000000 "$BUILD_DIR/bin/qypaddle" --model="$1" --shapes="$2" \
    --target=QY7104X --cmp=true --outdir="$OUT"
}
# Code-generation faults: "<label>|<file>|<sed (basic) expression>|<what the failure
# line holds>". Each is a fault whose commands the C model computes right in
# emission order, so only the engine-order check sees it.
FAULT_CASES=(
  "conv weight buffer parity|VUV7106/firmware_core/src/global_layer/nodechip_conv_float_parallel.cpp|s/wsec.on \&\& (sec \& 1) ? wsec.second/wsec.on \&\& (sec \& 2) ? wsec.second/|engine order violated: .* of layer_id=[0-9]+ type=QYNET_CONV"
  "GDMA waits for one BDC command too few|VUV7106/firmware_core/src/atomic/atomic_dma_gen_cmd.cpp|s/  c.w\[2\] = node->bd_cmd_id;/  c.w[2] = node->bd_cmd_id > 0 ? node->bd_cmd_id - 1 : 0;/|engine order violated: .* of (layer_id=[0-9]+ type=QYNET_|the (load|store|coefficient load) of tensor)"
  # A dropped wait-enable field: the engines start the command without its
  # wait (convolution, pooling, matrix and the other table-built commands;
  # tensor arithmetic; every strided GDMA move).
  "BDC commands without wait enable|VUV7106/firmware_core/src/atomic/atomic_bdc_emit.cpp|s/    bdc_field_or(pairs, kFields\[WAIT_ENABLE\], 1);/    bdc_field_or(pairs, kFields[WAIT_ENABLE], 0);/|engine order violated: BDC command .* of (layer_id=[0-9]+ type=QYNET_|the (load|store|coefficient load) of tensor)"
  "arithmetic commands without wait enable|VUV7106/firmware_core/src/atomic/atomic_tensor_arithmetic_gen_cmd.cpp|s/  or_bits(words, 55, 1);  \/\/ wait enable/  or_bits(words, 55, 0);/|engine order violated: .* of (layer_id=[0-9]+ type=QYNET_|the (load|store|coefficient load) of tensor)"
  "strided GDMA moves without wait enable|VUV7106/firmware_core/src/atomic/atomic_dma_gen_cmd.cpp|s/  c.w\[0\] = node->gdma_cmd_id \* 512u + c.flags;/  c.w[0] = node->gdma_cmd_id * 512u + ((c.flags \& kStrideEnable) ? c.flags \& ~kWaitEnable : c.flags);/|engine order violated: .* of (layer_id=[0-9]+ type=QYNET_|the (load|store|coefficient load) of tensor)"
)

# run_fault <label> <file> <sed> <pattern>: the backend built with the fault,
# then each net and type compiled with it.
run_fault() {
  local label=$1 file=$2 expr=$3 pattern=$4 src="$MUT_DIR/faults/src" fb="$MUT_DIR/faults/build"
  # A fresh build folder: the copy keeps the files' times, so a folder built
  # with another fault would keep that fault's objects (ccache keeps the
  # rebuild short).
  rm -rf "$src" "$fb" && mkdir -p "$src"
  tar --exclude='./build*' --exclude='./.git' --exclude='./install' --exclude="./$MUT_DIR" -cf - . |
    tar -xf - -C "$src"
  sed -i "$expr" "$src/$file"
  if cmp -s "$file" "$src/$file"; then
    echo "fault $label: the expression changes nothing in $file"
    T_BROKEN=$((T_BROKEN + 1))
    return
  fi
  (source scripts/build-flags.sh &&
    cmake -S "$src" -B "$fb" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}" >"$work/cfg.log" 2>&1 &&
    cmake --build "$fb" -j "${FAULT_JOBS:-4}" --target backend_7104x >"$work/build.log" 2>&1) ||
    { echo "fault $label: the faulty backend does not build (log $work/build.log)"; T_BROKEN=$((T_BROKEN + 1)); return; }
  # The compiler loads the backend beside its own library: a tree of links to
  # the build's programs and libraries, with the faulty backend.
  local run="$MUT_DIR/faults/run" bd f
  bd=$(cd "$BUILD_DIR" && pwd)
  rm -rf "$run" && mkdir -p "$run/bin" "$run/lib"
  cp "$bd/bin/qynetp" "$run/bin/"
  for f in "$bd"/lib/*; do ln -s "$f" "$run/lib/"; done
  ln -sfn "$bd/platform-lib" "$run/platform-lib"
  ln -sf "$(cd "$fb/lib" && pwd)/libbackend_7104x.so" "$run/lib/libbackend_7104x.so"
  local net mode caught=0 compiles=0
  for net in ${FAULT_NETS:-mobilenet_v2 shufflenet_v2_x1_0}; do
    [ -s "$MUT_DIR/$net.pt" ] ||
      "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$MUT_DIR/$net.pt" >/dev/null ||
      { echo "fault $label: $net not traced"; continue; }
    for mode in fp32 fp16 bf16; do
      rm -rf "$work/out"
      compiles=$((compiles + 1))
      QYCOMPILER_LAYER_DTYPE_MODE=${mode/fp32/} taskset -c "$CPU" \
        "$run/bin/qynetp" --model="$MUT_DIR/$net.pt" --shapes="[1,3,224,224]" \
        --target=QY7104X --cmp=true --outdir="$work/out" >"$work/log" 2>&1
      local status=$?
      if [ $status -ne 0 ] && grep -qE -- "$pattern" "$work/log" &&
        ! grep -q "Compiling succeeded." "$work/log" && [ ! -e "$work/out/compilation.qymodel" ]; then
        caught=$((caught + 1))
      else
        echo "    missed: $label, $net $mode, status $status"
        { echo "== fault $label: $net $mode: status $status"; tail -4 "$work/log"; } >>"$MUT_LOG"
        T_MISSED=$((T_MISSED + 1))
      fi
    done
  done
  printf "fault %-40s compiles %4d  caught %4d\n" "$label" "$compiles" "$caught"
  T_COMPILES=$((T_COMPILES + compiles)) T_CAUGHT=$((T_CAUGHT + caught))
}

export -f qynetp_compile qynetd_compile qynett_compile qypaddle_compile
export BUILD_DIR

for front in $FRONTS; do
  case $front in
    torchvision)
      size=${MUT_SIZE:-224}
      for net in ${ZOO_NETS:-resnet18 resnet50 vgg11 regnet_x_400mf resnext50_32x4d alexnet}; do
        [ -s "$MUT_DIR/$net.pt" ] ||
          "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$MUT_DIR/$net.pt" >/dev/null ||
          { echo "torchvision $net: not traced"; continue; }
        run_net "torchvision $net" compilation.qymodel \
          bash -c 'qynetp_compile "$0" "$1"' "$MUT_DIR/$net.pt" "[1,3,$size,$size]"
      done
      ;;
    darknet)
      size=${DARKNET_SIZE:-64}
      for cfg in ${DARKNET_CFGS:-jnet-conv darknet19 yolov3-tiny tiny resnet18 yolov2-tiny}; do
        path=/usr/share/darknet/cfg/$cfg.cfg
        [ -s "$path" ] || { echo "darknet $cfg: no $path"; continue; }
        # A connected layer's weights follow the input's size.
        weights=$MUT_DIR/$cfg-$size.weights
        [ -s "$weights" ] ||
          "$PY" qynetd/tools/make_darknet_weights.py "$path" "$weights" --height "$size" \
            --width "$size" >/dev/null || { echo "darknet $cfg: no weights"; continue; }
        run_net "darknet $cfg" compilation.qymodel \
          bash -c 'qynetd_compile "$0" "$1" "$2"' "$path" "$weights" "[1,3,$size,$size]"
      done
      ;;
    keras)
      for net in ${KERAS_NETS:-cnn mobilenet_v2 resnet50}; do
        dir=$MUT_DIR/keras-$net
        if [ ! -s "$dir/model.txt" ]; then
          mkdir -p "$dir"
          "$TF_PY" qynett/tools/make_frozen_model.py "$net" "$dir" ${KERAS_SIZE:+"$KERAS_SIZE"} \
            >"$dir/model.txt.tmp" && mv "$dir/model.txt.tmp" "$dir/model.txt" ||
            { echo "keras $net: not made"; continue; }
        fi
        run_net "keras $net" compilation.qymodel bash -c 'qynett_compile "$0" "$1"' "$dir" "$net"
      done
      ;;
    paddle)
      size=${PADDLE_SIZE:-64}
      for net in ${PADDLE_NETS:-resnet18 mobilenet_v2}; do
        dir=$MUT_DIR/paddle-$net
        if [ ! -s "$dir/model.pdmodel" ]; then
          mkdir -p "$dir"
          "$PADDLE_PY" qypaddle/tools/make_paddle_model.py "$net" "$dir" "$size" >/dev/null 2>&1 ||
            { echo "paddle $net: not made"; continue; }
        fi
        run_net "paddle $net" compilation.qymodel \
          bash -c 'qypaddle_compile "$0" "$1"' "$dir" "[1,3,$size,$size]"
      done
      ;;
    faults)
      for c in "${FAULT_CASES[@]}"; do
        IFS='|' read -r label file expr pattern <<<"$c"
        run_fault "$label" "$file" "$expr" "$pattern"
      done
      ;;
    suites)
      for t in lib/qycompiler_tests:'ResultCheckMutation*' bin/qylang_tests:'QylangCmpMutation*' \
        bin/qynetp_tests:'*CmpMutation*' bin/qynett_tests:'*CmpMutation*' \
        lib/qypaddle_tests:'*CmpMutation*' bin/qynetu_tests:'*CmpMutation*' \
        bin/qynetd_tests:'*CmpMutation*'; do
        bin=$BUILD_DIR/${t%%:*}
        [ -x "$bin" ] || { echo "suite ${t%%:*}: not built"; continue; }
        if OMP_NUM_THREADS=1 taskset -c "$CPU" "$bin" --gtest_filter="${t#*:}" >"$work/log" 2>&1; then
          echo "suite ${t%%:*} ${t#*:}: passed ($(grep -c '^\[ *OK' "$work/log") tests)"
        else
          echo "suite ${t%%:*} ${t#*:}: FAILED"
          T_MISSED=$((T_MISSED + 1))
          grep -E "Failure|FAILED|QYCOMPILER_CMP_MUTATE=" "$work/log" | head -20 >>"$MUT_LOG"
        fi
      done
      ;;
    *) echo "mutation_zoo: unknown front end $front" >&2; exit 2 ;;
  esac
done
echo "nets $T_NETS (unchanged compile failing: $T_BROKEN), spoiled compiles $T_COMPILES," \
  "caught $T_CAUGHT, missed $T_MISSED; missed logs in $MUT_LOG"
[ "$T_MISSED" -eq 0 ] && [ "$T_BROKEN" -eq 0 ]
