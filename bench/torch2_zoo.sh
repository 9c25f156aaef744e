#!/usr/bin/env bash
# Files a torch 2.x from PyPI writes, through qynetp (its libtorch 1.13
# reads them): traced with the torch of bench/torch2-requirements.txt in a
# venv of its own and compiled with `qynetp --cmp=true` for the QY7104X by
# bench/hf_zoo.sh, which prints the table (status, time, peak memory, tally
# or the line it stopped with). Not a CI test: the wheel is large.
#   bench/torch2_zoo.sh [--table]
# Nets (TORCH2_ZOO_MODELS): torchvision's resnet18 with trained weights,
# traced and scripted, the small CNN, torch.nn.TransformerEncoder (its
# fused operator has no converter), MiniLM traced with eager attention
# and with its default one (aten::scaled_dot_product_attention: refused with
# the route). Any hub model of bench/hf_zoo.sh may be named too.
# Environment:
#   BUILD_DIR     build tree with bin/qynetp (default build)
#   TORCH2_VENV   the venv, made once (default ~/.cache/qytpu/torch2)
#   TORCH2_ZOO_DIR  where nets and logs are kept (default $BUILD_DIR/torch2_zoo)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
VENV=${TORCH2_VENV:-$HOME/.cache/qytpu/torch2}
REQUIREMENTS=bench/torch2-requirements.txt
want=$(sed -n 's/^torch==//p' "$REQUIREMENTS")
if [ "$("$VENV/bin/python" -c 'import torch, transformers, timm, skimage; print(torch.__version__.split("+")[0])' 2>/dev/null)" != "$want" ]; then
  /usr/bin/python3 -m venv "$VENV"
  "$VENV/bin/pip" install -q -r "$REQUIREMENTS"
fi
export HF_ZOO_VENV=$VENV BUILD_DIR
export HF_ZOO_DIR=${TORCH2_ZOO_DIR:-$BUILD_DIR/torch2_zoo}
export HF_ZOO_MODELS=${TORCH2_ZOO_MODELS:-"torchvision/resnet18 torchvision/resnet18:scripted
  local/small_cnn local/transformer_encoder sentence-transformers/all-MiniLM-L6-v2
  sentence-transformers/all-MiniLM-L6-v2:sdpa"}
exec bench/hf_zoo.sh "$@"
