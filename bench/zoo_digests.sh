#!/usr/bin/env bash
# Byte identity of a build against another, for a change that must not alter
# what the compiler writes or prints (a refactoring step). Every front end's
# zoo is compiled, plain and checked, in every type the compile offers
# (FP32; FP16 and BF16 through QYCOMPILER_LAYER_DTYPE_MODE; the dynamic road;
# INT8 through qynetp --mode=1, calibrator and qynetu, symmetric and
# asymmetric), and the older chips compile through the recording stand-ins
# (LD_LIBRARY_PATH=$BUILD_DIR/platform-lib, QY7104_STUB_RECORD_DIR). For each
# compile it writes one line per output file and one for the printed lines:
#   <compile> <file> <sha256>
# the model file's build time stamp masked (as bench/zoo_stats.py --hash
# does) and, in the printed lines, the log prefixes' times, thread ids and
# source lines, the run's own folder names (the output stage's too), the
# build's folder and the commit it was made of. Not a test: it takes the
# frameworks and about 5 minutes.
#   bench/zoo_digests.sh
# Environment:
#   BUILD_DIR        the build tree with bin/ and platform-lib/ (default build)
#   DIG_DIR          made and traced models, kept between runs (default
#                    $BUILD_DIR/zoo_digests)
#   DIGESTS          where the digests go (default $DIG_DIR/digests.txt)
#   DIGESTS_COMPARE  digests another build wrote: every line must match, else
#                    the differing lines are printed and the status is 1
#   DIG_PROCS        compiles at once (default 3; a compile for an older chip
#                    can take several GB)
#   DIG_KEEP         if set, every compile's folder and log are kept (the run's
#                    folder under /tmp is named at the end)
#   DIG_JOBS         a regular expression: only the compiles whose name it
#                    matches run (and are compared)
#   TF_PY, PADDLE_PY the frameworks' interpreters (the project's venvs)
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
DIG_DIR=${DIG_DIR:-$BUILD_DIR/zoo_digests}
PY=/usr/bin/python3
TF_PY=${TF_PY:-$HOME/.cache/qytpu/tf/bin/python}
PADDLE_PY=${PADDLE_PY:-$HOME/.cache/qytpu/paddle/bin/python}
BIN=$BUILD_DIR/bin
SHAPE="[1,3,224,224]"
SMALL=64

# The digest lines of one compile's folder and log: "<name> <file> <sha256>".
digest_of() { # NAME OUTDIR LOG WORKDIR BUILD_DIR
  "$PY" - "$@" <<'EOF'
import hashlib, os, re, sys
name, outdir, log, work, build = sys.argv[1:6]
STAMP = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")
# The run's folder, where a model file names its source (same length: the
# layout stays).
WORK = work.encode()
MASK = b"W" * len(WORK)
for base, dirs, files in os.walk(outdir):
    dirs.sort()
    for f in sorted(files):
        path = os.path.join(base, f)
        with open(path, "rb") as fh:
            data = fh.read()
        if f.endswith(".qymodel"):
            data = STAMP.sub(b"-" * 24, data[:4096], count=1) + data[4096:]
        data = data.replace(WORK, MASK)
        print(name, os.path.relpath(path, outdir), hashlib.sha256(data).hexdigest())
# glog's prefix: severity, date, time, thread id, source file and line.
PREFIX = re.compile(rb"([IWEF])\d{4,8} \d\d:\d\d:\d\d\.\d+ +\d+ ([^:\]\s]+):\d+\] ")
with open(log, "rb") as fh:
    text = fh.read()
text = PREFIX.sub(rb"\1 \2] ", text).replace(WORK, b"WORK")
# The output stage's folder beside the output (a random suffix).
text = re.sub(rb"\.qystage-[A-Za-z0-9]{6}", b".qystage-XXXXXX", text)
# What tells two builds apart: their folder and the commit they were made of.
text = text.replace(build.encode(), b"BUILD")
text = re.sub(rb"commit id:[0-9a-f]+", b"commit id:COMMIT", text)
print(name, "printed-lines", hashlib.sha256(text).hexdigest(), text.count(b"\n"))
EOF
}

# One compile: NAME FRONT NET MODE CMP TARGET. Its folder and log are under
# $WORK/NAME; its digest lines go to $WORK/NAME.dig.
run_job() {
  local name=$1 front=$2 net=$3 mode=$4 cmp=$5 target=$6
  local dir=$WORK/$name out=$WORK/$name/out log=$WORK/$name/log rc=0
  rm -rf "$dir"
  mkdir -p "$dir"
  local -a env=(OMP_NUM_THREADS=1)
  case $mode in
    fp16 | bf16) env+=(QYCOMPILER_LAYER_DTYPE_MODE=$mode) ;;
  esac
  local dyn=false
  [ "$mode" = dyn ] && dyn=true
  if [ "$target" != QY7104X ]; then
    mkdir -p "$dir/record"
    env+=(LD_LIBRARY_PATH="$BUILD_DIR/platform-lib" QY7104_STUB_RECORD_DIR="$dir/record")
  fi
  case $front in
    qynetp)
      if [[ $mode == int8* ]]; then
        local stem=$out/fp32/pytorch_model_qynetp
        local -a cal=(--iterations=2 --th_method=MAX)
        [ "$mode" = int8asym ] && cal=(--iterations=2 --asym_threshold)
        {
          env "${env[@]}" "$BIN/qynetp" --mode=1 --model="$DIG_DIR/qynetp/$net.pt" \
            --shapes="$SHAPE" --target="$target" --outdir="$out/fp32" --cmp=false &&
            env "${env[@]}" "$BIN/calibrator" --target="$target" --model="$stem.prototxt" \
              --weights="$stem.fp32jmodel" "${cal[@]}" quantize &&
            env "${env[@]}" "$BIN/qynetu" --model="${stem}_int8.prototxt" \
              --weight="$stem.int8jmodel" --target="$target" --shapes="$SHAPE" \
              --outdir="$out/model" --cmp="$cmp"
        } >"$log" 2>&1 || rc=$?
      else
        env "${env[@]}" "$BIN/qynetp" --model="$DIG_DIR/qynetp/$net.pt" --shapes="$SHAPE" \
          --target="$target" --cmp="$cmp" --dyn="$dyn" --outdir="$out" >"$log" 2>&1 || rc=$?
      fi
      ;;
    qynett)
      local m=$DIG_DIR/qynett/$net shape
      shape=$(sed -n 's/^shape: //p' "$m/model.txt")
      env "${env[@]}" "$BIN/qynett" --model="$m/$net.pb" \
        --input_names="$(sed -n 's/^input: //p' "$m/model.txt")" \
        --output_names="$(sed -n 's/^output: //p' "$m/model.txt")" --shapes="$shape" \
        --target="$target" --cmp="$cmp" --dyn="$dyn" --outdir="$out" >"$log" 2>&1 || rc=$?
      ;;
    qypaddle)
      env "${env[@]}" CMODEL_GLOBAL_MEM_SIZE=0x20000000 "$BIN/qypaddle" \
        --model="$DIG_DIR/qypaddle/$net" --shapes="[1,3,$SMALL,$SMALL]" \
        --descs="[0, fp32, -1, 1]" --seed=0 --target="$target" --cmp="$cmp" --dyn="$dyn" \
        --outdir="$out" >"$log" 2>&1 || rc=$?
      ;;
    qynetd)
      # qynetd draws its own input from the clock: a fixed one is given.
      local -a input=()
      [ "$cmp" = true ] && input=(--input="$DIG_DIR/qynetd/input-$SMALL.bin")
      env "${env[@]}" "$BIN/qynetd" --model="/usr/share/darknet/cfg/$net.cfg" \
        --weight="$DIG_DIR/qynetd/$net-$SMALL.weights" --shapes="[1,3,$SMALL,$SMALL]" \
        "${input[@]}" --target="$target" --cmp="$cmp" --dyn="$dyn" --outdir="$out" >"$log" 2>&1 || rc=$?
      ;;
  esac
  echo "status $rc" >>"$log"
  [ -d "$out" ] || mkdir -p "$out"
  [ -d "$dir/record" ] && cp -r "$dir/record" "$out/stub-record"
  { digest_of "$name" "$out" "$log" "$WORK" "$BUILD_DIR" && echo "$name status $rc"; } >"$WORK/$name.dig"
  # The outputs of the zoo take GBs: only their digests are kept.
  [ -n "${DIG_KEEP:-}" ] || rm -rf "$dir"
  echo "$name: status $rc"
}

if [ "${1:-}" = --job ]; then
  shift
  run_job "$@"
  exit 0
fi

for t in qynetp qynetu calibrator qynett qypaddle qynetd; do
  [ -x "$BIN/$t" ] || { echo "zoo_digests: $BIN/$t is not built" >&2; exit 2; }
done
mkdir -p "$DIG_DIR"/{qynetp,qynett,qypaddle,qynetd}
DIG_DIR=$(realpath "$DIG_DIR")
DIGESTS=${DIGESTS:-$DIG_DIR/digests.txt}
WORK=$(mktemp -d /tmp/zoo-digests.XXXXXX)
[ -n "${DIG_KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
jobs=$WORK/jobs
: >"$jobs"
add() { echo "$*" >>"$jobs"; }

made() { "$@" >"$WORK/make.log" 2>&1 || { tail -3 "$WORK/make.log" >&2; false; }; }
QYNETP_NETS="resnet18 resnet50 vgg11 regnet_x_400mf resnext50_32x4d alexnet mobilenet_v2
  googlenet shufflenet_v2_x1_0 densenet121 squeezenet1_0 mobilenet_v3_small efficientnet_b0"
for net in $QYNETP_NETS; do
  m=$DIG_DIR/qynetp/$net.pt
  [ -s "$m" ] || { made "$PY" qynetp/tools/make_traced_model.py --arch "$net" --out "$m.tmp" &&
    mv "$m.tmp" "$m"; } || { echo "zoo_digests: qynetp $net not made" >&2; exit 2; }
  for cmp in false true; do add "qynetp-$net-fp32-cmp$cmp qynetp $net fp32 $cmp QY7104X"; done
done
for net in resnet18 resnet50 mobilenet_v2 shufflenet_v2_x1_0; do
  for mode in fp16 bf16; do add "qynetp-$net-$mode qynetp $net $mode true QY7104X"; done
done
for net in resnet18 mobilenet_v2; do add "qynetp-$net-dyn qynetp $net dyn true QY7104X"; done
for net in resnet18 resnet50 mobilenet_v2; do
  for mode in int8 int8asym; do add "qynetp-$net-$mode qynetp $net $mode true QY7104X"; done
done
for target in QY7102 QY7104 QY5180 Corvid2; do
  for net in resnet18 alexnet resnet50 squeezenet1_0; do
    add "qynetp-$net-$target qynetp $net fp32 false $target"
  done
done
for net in cnn mobilenet_v2 resnet50 nasnetmobile; do
  m=$DIG_DIR/qynett/$net
  if [ ! -s "$m/model.txt" ]; then
    mkdir -p "$m"
    "$TF_PY" qynett/tools/make_frozen_model.py "$net" "$m" >"$m/model.txt.tmp" 2>"$WORK/make.log" &&
      mv "$m/model.txt.tmp" "$m/model.txt" || { echo "zoo_digests: qynett $net not made" >&2; exit 2; }
  fi
  for cmp in false true; do add "qynett-$net-cmp$cmp qynett $net fp32 $cmp QY7104X"; done
done
add "qynett-mobilenet_v2-dyn qynett mobilenet_v2 dyn true QY7104X"
for net in resnet18 mobilenet_v2; do
  m=$DIG_DIR/qypaddle/$net
  [ -s "$m/model.pdmodel" ] || made "$PADDLE_PY" qypaddle/tools/make_paddle_model.py "$net" "$m" "$SMALL" ||
    { echo "zoo_digests: qypaddle $net not made" >&2; exit 2; }
  for cmp in false true; do add "qypaddle-$net-cmp$cmp qypaddle $net fp32 $cmp QY7104X"; done
done
[ -s "$DIG_DIR/qynetd/input-$SMALL.bin" ] || "$PY" -c "import numpy as np, sys
np.random.default_rng(0).uniform(0, 1, (1, 3, $SMALL, $SMALL)).astype(np.float32).tofile(sys.argv[1])" \
  "$DIG_DIR/qynetd/input-$SMALL.bin"
for cfg in jnet-conv darknet19 yolov3-tiny resnet18 yolov2-tiny; do
  w=$DIG_DIR/qynetd/$cfg-$SMALL.weights
  [ -s "$w" ] || made "$PY" qynetd/tools/make_darknet_weights.py "/usr/share/darknet/cfg/$cfg.cfg" \
    "$w" --height "$SMALL" --width "$SMALL" || { echo "zoo_digests: qynetd $cfg not made" >&2; exit 2; }
  for cmp in false true; do add "qynetd-$cfg-cmp$cmp qynetd $cfg fp32 $cmp QY7104X"; done
done
if [ -n "${DIG_JOBS:-}" ]; then
  grep -E "^[^ ]*(${DIG_JOBS})" "$jobs" >"$jobs.sel" || true
  mv "$jobs.sel" "$jobs"
fi

export BUILD_DIR DIG_DIR WORK PY BIN
start=$(date +%s)
xargs -P "${DIG_PROCS:-3}" -L 1 bash "$ROOT/bench/zoo_digests.sh" --job <"$jobs" >"$WORK/progress"
cat "$WORK"/*.dig | sort >"$DIGESTS"
failed=$(grep -vc ': status 0$' "$WORK/progress" || true)
echo "zoo_digests: $(wc -l <"$jobs") compiles ($failed ended non-zero, their status is in the" \
  "digests) in $(($(date +%s) - start)) s; $(wc -l <"$DIGESTS") digests in $DIGESTS"
[ -n "${DIG_KEEP:-}" ] && echo "zoo_digests: the compiles' folders and logs are kept in $WORK"
if [ -n "${DIGESTS_COMPARE:-}" ]; then
  # The reference's lines of the compiles run here, against this run's.
  if diff <(awk 'NR == FNR { ran[$1] = 1; next } ($1 in ran)' "$DIGESTS" "$DIGESTS_COMPARE" | sort) \
      "$DIGESTS" >"$WORK/diff"; then
    echo "zoo_digests: every digest equals $DIGESTS_COMPARE ($(wc -l <"$DIGESTS") lines)"
  else
    echo "zoo_digests: digests differ from $DIGESTS_COMPARE (< there, > this build):" >&2
    cat "$WORK/diff" >&2
    exit 1
  fi
fi
