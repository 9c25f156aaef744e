#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and
# the machine does not have yet. A warm machine skips everything.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgoogle-glog-dev libgflags-dev libfp16-dev
  protobuf-compiler libprotobuf-dev python3-protobuf
  libgtest-dev libgmock-dev googletest
  python3-numpy python3-torch python3-torchvision libtorch-dev
  flatbuffers-compiler libflatbuffers-dev
  libssl-dev
  clang libclang-rt-14-dev
  graphviz
  python3-skimage python3-pil
  darknet
  libbenchmark-dev
  pybind11-dev python3-pybind11 python3-dev
)
# The PaddlePaddle front end's framework lives in a venv of its own (below);
# its program schema is compiled by Debian's protoc (listed above).
packages+=(python3-venv)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
else
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# PaddlePaddle (PyPI only): a venv of its own with the pinned versions of
# qypaddle/requirements.txt, made once; a venv whose python runs is kept.
root="$(cd "$(dirname "$0")/.." && pwd)"
paddle_venv="${QY_VENV_DIR:-$HOME/.cache/qytpu}/paddle"
if [ -x "$paddle_venv/bin/python" ] && "$paddle_venv/bin/python" -c "import paddle" 2>/dev/null; then
  echo "install-deps: paddle venv present ($paddle_venv)"
else
  echo "install-deps: making the paddle venv ($paddle_venv)"
  mkdir -p "$(dirname "$paddle_venv")"
  /usr/bin/python3 -m venv --clear "$paddle_venv"
  "$paddle_venv/bin/python" -m pip install -q --disable-pip-version-check \
    -r "$root/qypaddle/requirements.txt"
fi

# Trained models from the Hugging Face hub (qynetp's trained-model test,
# bench/hf_zoo.sh): a venv over Debian's torch and torchvision with the
# pinned versions of qynetp/hf-requirements.txt, made once; a venv whose
# python imports them is kept.
hf_venv="${QY_VENV_DIR:-$HOME/.cache/qytpu}/hf"
if [ -x "$hf_venv/bin/python" ] &&
    "$hf_venv/bin/python" -c "import transformers, timm, safetensors, torchvision" 2>/dev/null; then
  echo "install-deps: hugging face venv present ($hf_venv)"
else
  echo "install-deps: making the hugging face venv ($hf_venv)"
  mkdir -p "$(dirname "$hf_venv")"
  /usr/bin/python3 -m venv --clear --system-site-packages "$hf_venv"
  "$hf_venv/bin/python" -m pip install -q --disable-pip-version-check \
    -r "$root/qynetp/hf-requirements.txt"
fi
# TensorFlow (PyPI only): a venv of its own with the pinned versions of
# qynett/requirements.txt, made once; a venv whose python imports the
# framework is kept. The front end links the wheel's C++ library, and the
# TF tests make their fixtures with this python.
tf_venv="${QY_VENV_DIR:-$HOME/.cache/qytpu}/tf"
if [ -x "$tf_venv/bin/python" ] && "$tf_venv/bin/python" -c "import tensorflow" 2>/dev/null; then
  echo "install-deps: tensorflow venv present ($tf_venv)"
else
  echo "install-deps: making the tensorflow venv ($tf_venv)"
  mkdir -p "$(dirname "$tf_venv")"
  /usr/bin/python3 -m venv --clear "$tf_venv"
  "$tf_venv/bin/python" -m pip install -q --disable-pip-version-check \
    -r "$root/qynett/requirements.txt"
fi
