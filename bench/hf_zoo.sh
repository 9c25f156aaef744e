#!/usr/bin/env bash
# Trained public models from the Hugging Face hub through the PyTorch front
# end, as a new user would take them: each is downloaded by name (the HF_*
# variables as set), traced at batch 1 with a real input by bench/hf_zoo.py
# in the venv of qynetp/hf-requirements.txt, and compiled by
# `qynetp --cmp=true` for the QY7104X on that input. Prints a table: the
# status (passed, or the stage and its line), the compile's time and peak
# memory, and its tally line.
#   bench/hf_zoo.sh [--table | --list]
#     --table: the table of the last run only
#     --list: the models, one a line (bench/compile_vs_peers.sh --hub)
# Environment:
#   BUILD_DIR   build tree with bin/qynetp (default build)
#   HF_ZOO_MODELS  the models (default: the fifteen below)
#   HF_ZOO_DIR  where models and logs are kept (default $BUILD_DIR/hf_zoo)
#   HF_ZOO_VENV the venv, made once with the pinned versions over the
#               system's torch (default ~/.cache/qytpu/hf)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
DEFAULT_MODELS="distilbert/distilbert-base-uncased distilbert/distilgpt2
  google/vit-base-patch16-224 openai/whisper-tiny google-bert/bert-base-uncased
  sentence-transformers/all-MiniLM-L6-v2 google-t5/t5-small timm/resnet18.a1_in1k
  timm/resnet50.a1_in1k microsoft/resnet-50 HuggingFaceTB/SmolLM2-135M-Instruct
  facebook/bart-large-mnli FacebookAI/roberta-base FacebookAI/xlm-roberta-base
  sentence-transformers/all-mpnet-base-v2"
MODELS=${HF_ZOO_MODELS:-$DEFAULT_MODELS}
ZOO_DIR=$(realpath -m "${HF_ZOO_DIR:-$BUILD_DIR/hf_zoo}")
VENV=${HF_ZOO_VENV:-$HOME/.cache/qytpu/hf}
REQUIREMENTS=qynetp/hf-requirements.txt

table() {
  printf '%-40s %-8s %8s %9s  %s\n' model status time peak "tally / line"
  local m d
  for m in $MODELS; do
    d=$ZOO_DIR/${m//\//_}
    [ -f "$d/row" ] && cat "$d/row"
  done
}

if [ "${1:-}" = --list ]; then
  for m in $MODELS; do echo "$m"; done
  exit 0
fi
if [ "${1:-}" = --table ]; then
  table
  exit 0
fi

if ! "$VENV/bin/python" -c "import transformers, timm, safetensors, skimage" 2>/dev/null; then
  /usr/bin/python3 -m venv --system-site-packages "$VENV"
  "$VENV/bin/pip" install -q -r "$REQUIREMENTS"
fi
[ -x "$BUILD_DIR/bin/qynetp" ] || { echo "hf_zoo: $BUILD_DIR/bin/qynetp is not built (qynetp_tool backend_7104x qycpu)" >&2; exit 1; }
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 QYNETP_LOG_LEVEL=1

# shellcheck source=bench/why_stopped.sh
source bench/why_stopped.sh

for m in $MODELS; do
  d=$ZOO_DIR/${m//\//_}
  rm -rf "$d"
  mkdir -p "$d"
  row() { printf '%-40s %-8s %8s %9s  %s\n' "$m" "$1" "$2" "$3" "$4" >"$d/row"; cat "$d/row"; }
  if ! "$VENV/bin/python" bench/hf_zoo.py "$m" "$d" >"$d/trace.log" 2>&1; then
    row trace - - "$(why "$d/trace.log")"
    continue
  fi
  shapes=$(sed -n 1p "$d/args")
  descs=$(sed -n 2p "$d/args")
  rc=0
  /usr/bin/time -f '%e %M' -o "$d/time" "$BUILD_DIR/bin/qynetp" --model="$d/net.pt" \
    --shapes="$shapes" ${descs:+--descs="$descs"} --input_folder="$d" --target=QY7104X \
    --cmp=true --outdir="$d/compilation" >"$d/compile.log" 2>&1 || rc=$?
  read -r secs kb < <(tail -1 "$d/time")
  peak="$((kb / 1024)) MB"
  if [ $rc = 0 ] && grep -q "comparison passed" "$d/compile.log"; then
    row passed "${secs}s" "$peak" "$(grep -m1 'comparison passed' "$d/compile.log" | sed 's/^\[qynetp\] //')"
  else
    row "stop:$rc" "${secs}s" "$peak" "$(why "$d/compile.log")"
  fi
done
echo
table
