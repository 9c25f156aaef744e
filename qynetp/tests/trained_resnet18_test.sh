#!/usr/bin/env bash
# A trained model as a user takes it: timm/resnet18.a1_in1k's weights
# downloaded by name from the Hugging Face hub (the HF_* variables as set),
# loaded into torchvision's resnet18, traced and compiled by qynetp for the
# QY7104X on a real photograph, with every compiled result checked on the C
# model against PyTorch; the reference logits written are those PyTorch
# computes for the photograph.
#   trained_resnet18_test.sh HF_PYTHON QYNETP MAKE_TRACED_MODEL
set -euo pipefail
py=$1 qynetp=$2 maker=$3
if ! "$py" -c "import huggingface_hub, safetensors, torchvision, skimage" 2>/dev/null; then
  echo "the hugging face venv ($py) is missing: scripts/install-deps.sh makes it"
  # Under CI the venv is installed: its absence is a failure, not a skip.
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
weights=$("$py" -c 'from huggingface_hub import hf_hub_download
print(hf_hub_download("timm/resnet18.a1_in1k", "model.safetensors"))')
"$py" "$maker" --arch resnet18 --weights "$weights" --out "$work/r18.pt"
mkdir "$work/in"
# skimage's astronaut, cut to its middle square, 224x224, ImageNet's scaling.
"$py" - "$work/in/input0.npy" <<'PY'
import sys
import numpy as np
import skimage.data
import skimage.transform
img = skimage.data.astronaut()[:, 56:456]
x = skimage.transform.resize(img, (224, 224), anti_aliasing=True).astype(np.float32)
x = (x - np.array([0.485, 0.456, 0.406], np.float32)) / np.array([0.229, 0.224, 0.225], np.float32)
np.save(sys.argv[1], np.ascontiguousarray(x.transpose(2, 0, 1)[None]))
PY
rc=0
(cd "$work" && QYNETP_LOG_LEVEL=1 "$qynetp" --model="$work/r18.pt" --shapes="[1,3,224,224]" \
  --input_folder="$work/in" --target=QY7104X --cmp=true --outdir="$work/out" >"$work/log" 2>&1) ||
  rc=$?
if [ $rc != 0 ] || ! grep -q "comparison passed" "$work/log"; then
  tail -20 "$work/log"
  echo "trained resnet18: the checked compile failed (status $rc)"
  exit 1
fi
grep "comparison passed" "$work/log"
# The reference files hold the input and PyTorch's logits (1000 floats).
"$py" - "$work" <<'PY'
import sys
import numpy as np
import torch
w = sys.argv[1]
logits = np.fromfile(w + "/out/output_ref_data.dat", dtype=np.float32)
assert logits.size == 1000, logits.size
x = torch.from_numpy(np.load(w + "/in/input0.npy"))
with torch.no_grad():
    ref = torch.jit.load(w + "/r18.pt")(x)[0].numpy()
assert np.allclose(logits, ref, rtol=1e-4, atol=1e-4), np.abs(logits - ref).max()
print("trained resnet18: top class", int(ref.argmax()))
PY
