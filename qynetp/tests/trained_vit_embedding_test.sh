#!/usr/bin/env bash
# The patch embedding of a trained ViT-B/16 (google/vit-base-patch16-224,
# downloaded by name from the Hugging Face hub): 768 channels of 16 x 16 taps
# at stride 16, a stride one convolution command does not carry. Traced and
# compiled by qynetp for the QY7104X on a real photograph, in FP32 and in
# FP16, with every compiled result checked on the C model against PyTorch.
#   trained_vit_embedding_test.sh HF_PYTHON QYNETP
set -euo pipefail
py=$1 qynetp=$2
if ! "$py" -c "import transformers, safetensors, skimage" 2>/dev/null; then
  echo "the hugging face venv ($py) is missing: scripts/install-deps.sh makes it"
  # Under CI the venv is installed: its absence is a failure, not a skip.
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$py" - "$work" <<'PY'
import sys
import numpy as np
import skimage.data
import skimage.transform
import torch
from transformers import ViTModel

w = sys.argv[1]
embeddings = ViTModel.from_pretrained("google/vit-base-patch16-224").embeddings.eval()


class Embed(torch.nn.Module):
    def __init__(self, e):
        super().__init__()
        self.e = e

    def forward(self, x):
        return self.e(x)


# skimage's astronaut, cut to its middle square, 224x224, the model's scaling.
img = skimage.data.astronaut()[:, 56:456]
x = skimage.transform.resize(img, (224, 224), anti_aliasing=True).astype(np.float32)
x = (x - 0.5) / 0.5
x = np.ascontiguousarray(x.transpose(2, 0, 1)[None])
np.save(w + "/in/input0.npy", x)
torch.jit.trace(Embed(embeddings).eval(), torch.from_numpy(x)).save(w + "/embed.pt")
PY
for mode in fp32 fp16; do
  rc=0
  (cd "$work" && QYCOMPILER_LAYER_DTYPE_MODE=$mode QYNETP_LOG_LEVEL=1 "$qynetp" \
    --model="$work/embed.pt" --shapes="[1,3,224,224]" --input_folder="$work/in" \
    --target=QY7104X --cmp=true --outdir="$work/out_$mode" >"$work/log_$mode" 2>&1) || rc=$?
  if [ $rc != 0 ] || ! grep -q "comparison passed" "$work/log_$mode"; then
    tail -20 "$work/log_$mode"
    echo "trained ViT patch embedding in $mode: the checked compile failed (status $rc)"
    exit 1
  fi
  echo "$mode: $(grep "comparison passed" "$work/log_$mode")"
done
