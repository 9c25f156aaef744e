#!/usr/bin/env bash
# Compile time and peak memory beside two peer compilers on the same nets,
# each compile pinned to one core, the median of RUNS runs:
#   - traced torchvision nets through qynetp for the QY7104X (plain and with
#     the result check), and the same weights exported to ONNX through TVM
#     Relax (import, build for llvm) and OpenVINO (convert, compile for CPU);
#   - seeded Keras applications frozen to GraphDefs through qynett (plain and
#     checked) and OpenVINO (TVM's Relax has no TensorFlow importer).
# qynetp's and qynett's seconds are the whole program run (start-up, framework
# load, compile, model file); the peers' are their model import and build
# only, without the interpreter and their package import. Peak RSS is of the
# whole process in every case (/usr/bin/time -v). pl-st/OV sets the two
# sides on the same footing: qynetp's plain seconds less its own start-up
# (qynetp --help: library load, libtorch's registration), as OpenVINO's
# leave out its package import.
#   bench/compile_vs_peers.sh [runs]
#   bench/compile_vs_peers.sh --hub [runs]
#     the Hugging Face models of bench/hf_zoo.sh instead, traced by
#     bench/hf_zoo.py (its venv and inputs) and exported from the same traced
#     module to ONNX: qynetp plain and checked beside OpenVINO, the median of
#     RUNS runs; a model whose trace, export or compile fails gets its line
#     with the reason
# Environment:
#   BUILD_DIR   build tree with bin/qynetp, bin/qynett (default build)
#   PEER_NETS   torchvision nets (default below); KERAS_NETS Keras nets
#               (make_frozen_model.py names; "" skips them)
#   BENCH_CPU   the core every compile is pinned to (default the last one)
#   PEERS_VENV  the peers' venv, made once with pinned versions
#               (default ~/.cache/qytpu/peers)
#   ZOO_DIR     where traced, exported and frozen models are kept between
#               runs (default $BUILD_DIR/compile_zoo)
#   HUB_MODELS  --hub: the models (default: bench/hf_zoo.sh --list)
#   HF_ZOO_VENV --hub: bench/hf_zoo.sh's venv (default ~/.cache/qytpu/hf)
set -euo pipefail
cd "$(dirname "$0")/.."
HUB=false
if [ "${1:-}" = --hub ]; then
  HUB=true
  shift
fi
RUNS=${1:-1}
BUILD_DIR=${BUILD_DIR:-build}
NETS=${PEER_NETS:-"resnet18 resnet50 mobilenet_v2 vgg11 regnet_x_400mf resnext50_32x4d alexnet"}
KERAS=${KERAS_NETS-"vgg16 resnet50 nasnetmobile"}
CPU=${BENCH_CPU:-$(($(nproc) - 1))}
VENV=${PEERS_VENV:-$HOME/.cache/qytpu/peers}
ZOO_DIR=${ZOO_DIR:-$BUILD_DIR/compile_zoo}
TF_PY=${QY_TF_PYTHON:-${QY_VENV_DIR:-$HOME/.cache/qytpu}/tf/bin/python}
PY=/usr/bin/python3
HF_VENV=${HF_ZOO_VENV:-$HOME/.cache/qytpu/hf}
PEER_PINS=("apache-tvm==0.27.0.post1" "openvino==2026.4.1" "onnx==1.23.2")
TOOLS="qynetp qynett"
if $HUB; then
  TOOLS=qynetp
  [ -x "$HF_VENV/bin/python" ] ||
    { echo "compile_vs_peers: $HF_VENV is missing (bench/hf_zoo.sh makes it)" >&2; exit 1; }
fi
for tool in $TOOLS; do
  [ -x "$BUILD_DIR/bin/$tool" ] ||
    { echo "compile_vs_peers: $BUILD_DIR/bin/$tool is not built" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compile_vs_peers: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
if [ ! -x "$VENV/bin/python" ] || ! "$VENV/bin/python" -c "import tvm, openvino, onnx" 2>/dev/null; then
  "$PY" -m venv "$VENV"
  "$VENV/bin/pip" install -q "${PEER_PINS[@]}"
fi
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 TF_NUM_INTEROP_THREADS=1 TF_NUM_INTRAOP_THREADS=1
export TF_CPP_MIN_LOG_LEVEL=2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$ZOO_DIR"

# shellcheck source=bench/why_stopped.sh
source bench/why_stopped.sh

# Runs "$@" pinned RUNS times; sets BEST (seconds: the program's own
# "seconds S" line if it prints one, else the wall clock; the median run,
# the lower middle of an even count: one run's page faults or a neighbour's
# load can double a run's time on a shared machine), RSS (MiB of that run),
# SYS (its system seconds) and TIMES (every run's seconds). A failed run sets
# BEST=fail and WHY to its log's reason.
measure() {
  local t start end log=$work/log tv=$work/time i n=0
  local -a run_secs=() run_rss=() run_sys=()
  BEST="" RSS="" SYS="" TIMES="" WHY=""
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    if ! taskset -c "$CPU" /usr/bin/time -v -o "$tv" "$@" >"$log" 2>&1; then
      tail -3 "$log" >&2
      BEST=fail RSS=- SYS=- WHY=$(why "$log")
      return 0
    fi
    end=$(date +%s.%N)
    t=$(sed -n 's/^seconds //p' "$log")
    [ -n "$t" ] || t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    run_secs+=("$(awk -v t="$t" 'BEGIN { printf "%.2f", t }')")
    run_rss+=("$(awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$tv")")
    run_sys+=("$(awk -F': ' '/System time/ { print $2 }' "$tv")")
    n=$((n + 1))
  done
  # The index of the chosen run among the runs sorted by time.
  i=$(for k in "${!run_secs[@]}"; do echo "$k ${run_secs[k]}"; done | sort -s -g -k2,2 |
    awk -v n="$n" '{ idx[NR] = $1 } END { print idx[int((n + 1) / 2)] }')
  BEST=${run_secs[i]} RSS=${run_rss[i]} SYS=${run_sys[i]} TIMES=${run_secs[*]}
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
# (a - s) / b: a run's seconds less the start-up s, against b.
ratio_less() { awk -v a="$1" -v s="$2" -v b="$3" 'BEGIN { if (a - s > 0 && b + 0 > 0) printf "%.2f", (a - s) / b; else print "-" }'; }
model_mb() { [ -s "$work/out/compilation.qymodel" ] && du -m "$work/out/compilation.qymodel" | cut -f1 || echo -; }

if $HUB; then
  models=${HUB_MODELS:-$(bash bench/hf_zoo.sh --list)}
  runs_log=$work/runs
  : >"$runs_log"
  measure "$BUILD_DIR/bin/qynetp" --help; start_p=$BEST
  echo "Hugging Face models through qynetp (QY7104X) beside OpenVINO on the same traced module's ONNX"
  printf "%-40s %7s %7s %6s %7s %7s %8s %7s %7s %7s  %s\n" model plain checked chk/pl OV pl/OV \
    pl-st/OV "pk pl" "pk chk" "pk OV" "reason"
  for m in $models; do
    dir=$ZOO_DIR/hub-${m//\//_}
    row() {
      printf "%-40s %7s %7s %6s %7s %7s %8s %7s %7s %7s  %s\n" "$m" "$@" | sed 's/ *$//'
    }
    if [ ! -s "$dir/net.pt" ] || [ ! -s "$dir/args" ] ||
      { [ ! -s "$dir/net.onnx" ] && [ ! -s "$dir/onnx.error" ]; }; then
      mkdir -p "$dir"
      if ! "$HF_VENV/bin/python" bench/hf_zoo.py "$m" "$dir" --onnx >"$dir/trace.log" 2>&1; then
        rm -f "$dir/net.pt"
        row - - - - - - - - - "trace: $(why "$dir/trace.log")"
        continue
      fi
    fi
    shapes=$(sed -n 1p "$dir/args")
    descs=$(sed -n 2p "$dir/args")
    args=(--model="$dir/net.pt" --shapes="$shapes" ${descs:+--descs="$descs"} --input_folder="$dir"
          --target=QY7104X --outdir="$work/out")
    reason=""
    measure "$BUILD_DIR/bin/qynetp" "${args[@]}" --cmp=false; plain=$BEST rss_plain=$RSS
    [ -z "$WHY" ] || reason="plain: $WHY"
    echo "$m plain: ${TIMES:-fail}" >>"$runs_log"
    measure "$BUILD_DIR/bin/qynetp" "${args[@]}" --cmp=true; checked=$BEST rss_checked=$RSS
    if [ -n "$WHY" ]; then
      # The same refusal twice is said once.
      if [ "$reason" = "plain: $WHY" ]; then reason="plain and checked: $WHY"; else reason="${reason:+$reason; }checked: $WHY"; fi
    fi
    echo "$m checked: ${TIMES:-fail}" >>"$runs_log"
    if [ -s "$dir/net.onnx" ]; then
      measure "$VENV/bin/python" bench/peer_compile.py openvino "$dir/net.onnx"; ov=$BEST rss_ov=$RSS
      [ -z "$WHY" ] || reason="${reason:+$reason; }OpenVINO: $WHY"
      echo "$m OpenVINO: ${TIMES:-fail}" >>"$runs_log"
    else
      ov=- rss_ov=- reason="${reason:+$reason; }export: $(cat "$dir/onnx.error")"
    fi
    row "$plain" "$checked" "$(ratio "$checked" "$plain")" "$ov" "$(ratio "$plain" "$ov")" \
      "$(ratio_less "$plain" "$start_p" "$ov")" \
      "$rss_plain" "$rss_checked" "$rss_ov" "$reason"
  done
  echo
  echo "seconds; one core (taskset -c $CPU), median of $RUNS run(s); pk = peak RSS in MiB of that run;"
  echo "plain = --cmp=false, checked = --cmp=true (every layer run on the C model and compared);"
  echo "peers: $(IFS=' '; echo "${PEER_PINS[*]}"); OpenVINO's seconds are its convert of the ONNX file and compile for the CPU only"
  echo "runs (seconds):"
  sed 's/^/  /' "$runs_log"
  measure "$VENV/bin/python" -c "import openvino; openvino.Core()"; import_ov=$BEST
  echo "start-up alone: qynetp --help $start_p s; OpenVINO's interpreter and import $import_ov s"
  exit 0
fi

measure "$BUILD_DIR/bin/qynetp" --help; start_p=$BEST
echo "TorchScript through qynetp (QY7104X) beside TVM Relax and OpenVINO on the same weights"
printf "%-16s %7s %7s %7s %6s %7s %7s %7s %7s %8s %8s %8s %7s %7s %7s\n" net plain "sys pl" checked \
  chk/pl TVM OV pl/TVM pl/OV pl-st/OV "RSS pl" "RSS chk" "RSS TVM" "RSS OV" "model"
for net in $NETS; do
  [ -s "$ZOO_DIR/$net.pt" ] ||
    "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$ZOO_DIR/$net.pt" >/dev/null
  [ -s "$ZOO_DIR/$net.onnx" ] || "$PY" bench/peer_compile.py export "$ZOO_DIR/$net.pt" "$ZOO_DIR/$net.onnx" >/dev/null 2>&1
  args=(--model="$ZOO_DIR/$net.pt" --shapes="[1,3,224,224]" --target=QY7104X --outdir="$work/out")
  measure "$BUILD_DIR/bin/qynetp" "${args[@]}" --cmp=false; plain=$BEST rss_plain=$RSS sys_plain=$SYS
  measure "$BUILD_DIR/bin/qynetp" "${args[@]}" --cmp=true; checked=$BEST rss_checked=$RSS mb=$(model_mb)
  measure "$VENV/bin/python" bench/peer_compile.py tvm "$ZOO_DIR/$net.onnx"; tvm=$BEST rss_tvm=$RSS
  measure "$VENV/bin/python" bench/peer_compile.py openvino "$ZOO_DIR/$net.onnx"; ov=$BEST rss_ov=$RSS
  printf "%-16s %7s %7s %7s %6s %7s %7s %7s %7s %8s %8s %8s %7s %7s %7s\n" "$net" "$plain" "$sys_plain" \
    "$checked" "$(ratio "$checked" "$plain")" "$tvm" "$ov" "$(ratio "$plain" "$tvm")" "$(ratio "$plain" "$ov")" \
    "$(ratio_less "$plain" "$start_p" "$ov")" \
    "$rss_plain" "$rss_checked" "$rss_tvm" "$rss_ov" "$mb"
done

if [ -n "$KERAS" ]; then
  echo
  echo "Keras applications (weights=None, seeded) through qynett (QY7104X) beside OpenVINO"
  printf "%-16s %7s %7s %6s %7s %7s %7s %8s %8s %7s %7s\n" net plain checked chk/pl "sys chk" \
    OV pl/OV "RSS pl" "RSS chk" "RSS OV" "model"
  for net in $KERAS; do
    dir=$ZOO_DIR/keras-$net
    if [ ! -s "$dir/model.txt" ]; then
      mkdir -p "$dir"
      "$TF_PY" qynett/tools/make_frozen_model.py "$net" "$dir" >"$dir/model.txt.tmp"
      mv "$dir/model.txt.tmp" "$dir/model.txt"
    fi
    args=(--model="$dir/$net.pb" --input_names="$(sed -n 's/^input: //p' "$dir/model.txt")"
          --output_names="$(sed -n 's/^output: //p' "$dir/model.txt")"
          --shapes="$(sed -n 's/^shape: //p' "$dir/model.txt")" --input_folder="$dir"
          --target=QY7104X --outdir="$work/out")
    measure "$BUILD_DIR/bin/qynett" "${args[@]}" --cmp=false; plain=$BEST rss_plain=$RSS
    measure "$BUILD_DIR/bin/qynett" "${args[@]}" --cmp=true; checked=$BEST rss_checked=$RSS sys=$SYS mb=$(model_mb)
    measure "$VENV/bin/python" bench/peer_compile.py openvino "$dir/$net.pb"; ov=$BEST rss_ov=$RSS
    printf "%-16s %7s %7s %6s %7s %7s %7s %8s %8s %7s %7s\n" "$net" "$plain" "$checked" \
      "$(ratio "$checked" "$plain")" "$sys" "$ov" "$(ratio "$plain" "$ov")" \
      "$rss_plain" "$rss_checked" "$rss_ov" "$mb"
  done
fi
echo
echo "seconds; one core (taskset -c $CPU), median of $RUNS run(s); RSS and model in MB;"
echo "sys pl = the plain compile's system seconds (page faults, the model file's page cache);"
echo "plain = --cmp=false, checked = --cmp=true (every layer run on the C model and compared);"
echo "peers: $(IFS=' '; echo "${PEER_PINS[*]}"), their model import and build only"
# What the two sides leave out or keep in: our programs' start-up alone
# (--help: the shared libraries' load and static initialisers, libtorch's
# operator registration, TensorFlow's) and the peers' package import, which
# their seconds above do not include.
measure "$BUILD_DIR/bin/qynett" --help; start_t=$BEST
measure "$VENV/bin/python" -c "import onnx, tvm; from tvm.relax.frontend.onnx import from_onnx"
import_tvm=$BEST
measure "$VENV/bin/python" -c "import openvino; openvino.Core()"; import_ov=$BEST
echo "start-up alone: qynetp --help $start_p s, qynett --help $start_t s;" \
  "the peers' interpreter and import: tvm $import_tvm s, openvino $import_ov s"
