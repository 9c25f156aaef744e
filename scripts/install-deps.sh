#!/usr/bin/env bash
# Installs what a road of the tool chain needs and the machine does not have
# yet; a warm machine skips everything.
#   install-deps.sh [ROAD...]   ROAD: torch (the default), darknet, tf,
#                               paddle, hf, all
# Every road gets the Debian packages that build the tree and run the PyTorch
# front end; darknet adds Debian's darknet; tf, paddle and hf add their venv
# under ${QY_VENV_DIR:-~/.cache/qytpu}; all is everything the test command
# needs (every road, the test compilers and the tests' oracles).
set -euo pipefail

usage() {
  echo "usage: $0 [torch|darknet|tf|paddle|hf|all]..." >&2
  exit 2
}
want_darknet=0 want_tf=0 want_paddle=0 want_hf=0 want_tests=0
[ $# -gt 0 ] || set -- torch
for road in "$@"; do
  case "$road" in
    torch) ;;
    darknet) want_darknet=1 ;;
    tf) want_tf=1 ;;
    paddle) want_paddle=1 ;;
    hf) want_hf=1 ;;
    all) want_darknet=1 want_tf=1 want_paddle=1 want_hf=1 want_tests=1 ;;
    -h | --help) usage ;;
    *)
      echo "install-deps: unknown road '$road' (valid: torch, darknet, tf, paddle, hf, all)" >&2
      exit 2
      ;;
  esac
done

# What configures and builds the tree (the test framework too: the configure
# asks for it) and runs the PyTorch road, its model maker included.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgoogle-glog-dev libgflags-dev libfp16-dev
  protobuf-compiler libprotobuf-dev
  libgtest-dev libgmock-dev googletest
  python3-numpy python3-torch python3-torchvision libtorch-dev
  flatbuffers-compiler libflatbuffers-dev
  libssl-dev
)
if [ "$want_darknet" = 1 ]; then packages+=(darknet); fi
# libtorch (the PyTorch road's reference forward) and numpy take their matrix
# products from libblas.so.3, which is Debian's reference BLAS (libblas3)
# unless an optimised library provides it: that one spends most of a
# transformer's compile in sgemm_. OpenBLAS's OpenMP build shares libtorch's
# OpenMP threads (its pthread build would start a pool of its own beside
# them); a machine whose libblas.so.3 is already an optimised library keeps it.
# The selections "NAME-<arch> MODE PATH" of libblas.so.3 and liblapack.so.3
# (none before libtorch brings libblas3), and whether PATH is the reference.
blas_selections() {
  update-alternatives --get-selections 2>/dev/null | grep -E '^(libblas|liblapack)[.]so[.]3-' || true
}
is_reference() { case "$1" in */blas/libblas.so.3 | */lapack/liblapack.so.3) return 0 ;; esac; return 1; }
blas_path=$(blas_selections | awk '/^libblas/ {print $3}')
if [ -z "$blas_path" ] || is_reference "$blas_path"; then packages+=(libopenblas0-openmp); fi
# The venvs are made by Debian's python.
if [ "$want_tf" = 1 ] || [ "$want_paddle" = 1 ] || [ "$want_hf" = 1 ]; then
  packages+=(python3-venv)
fi
# The test command's own needs: clang for the test programs and the fuzz
# targets, the oracles and tools of the tests, the benchmarks and the graph
# language's Python module.
if [ "$want_tests" = 1 ]; then
  packages+=(
    python3-protobuf
    clang libclang-rt-14-dev
    graphviz
    python3-skimage python3-pil
    libbenchmark-dev
    # Debian's reference BLAS, the oracle of qynetp's own sgemm_ (its file
    # stays when OpenBLAS is the libblas.so.3 the process loads)
    libblas3
    pybind11-dev python3-pybind11 python3-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A machine where the reference library is still chosen (by hand, or left
# in manual mode when OpenBLAS came) gets the best one installed, which the
# reference (priority 10) never is where another is there.
while read -r name _ path; do
  is_reference "$path" || continue
  $SUDO update-alternatives --quiet --auto "$name"
  now=$(update-alternatives --query "$name" | sed -n 's/^Value: //p')
  [ "$now" = "$path" ] || echo "install-deps: $name is now $now (was the reference library)"
done < <(blas_selections)

root="$(cd "$(dirname "$0")/.." && pwd)"
venv_root="${QY_VENV_DIR:-$HOME/.cache/qytpu}"

# PaddlePaddle (PyPI only): a venv of its own with the pinned versions of
# qypaddle/requirements.txt, made once; a venv whose python runs is kept.
if [ "$want_paddle" = 1 ]; then
  paddle_venv="$venv_root/paddle"
  if [ -x "$paddle_venv/bin/python" ] && "$paddle_venv/bin/python" -c "import paddle" 2>/dev/null; then
    echo "install-deps: paddle venv present ($paddle_venv)"
  else
    echo "install-deps: making the paddle venv ($paddle_venv)"
    mkdir -p "$(dirname "$paddle_venv")"
    /usr/bin/python3 -m venv --clear "$paddle_venv"
    "$paddle_venv/bin/python" -m pip install -q --disable-pip-version-check \
      -r "$root/qypaddle/requirements.txt"
  fi
fi

# Trained models from the Hugging Face hub (qynetp's trained-model test,
# bench/hf_zoo.sh): a venv over Debian's torch and torchvision with the
# pinned versions of qynetp/hf-requirements.txt, made once; a venv whose
# python imports them is kept.
if [ "$want_hf" = 1 ]; then
  hf_venv="$venv_root/hf"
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
fi

# TensorFlow (PyPI only): a venv of its own with the pinned versions of
# qynett/requirements.txt, made once; a venv whose python imports the
# framework is kept. The front end links the wheel's C++ library, and the
# TF tests make their fixtures with this python.
if [ "$want_tf" = 1 ]; then
  tf_venv="$venv_root/tf"
  if [ -x "$tf_venv/bin/python" ] && "$tf_venv/bin/python" -c "import tensorflow" 2>/dev/null; then
    echo "install-deps: tensorflow venv present ($tf_venv)"
  else
    echo "install-deps: making the tensorflow venv ($tf_venv)"
    mkdir -p "$(dirname "$tf_venv")"
    /usr/bin/python3 -m venv --clear "$tf_venv"
    "$tf_venv/bin/python" -m pip install -q --disable-pip-version-check \
      -r "$root/qynett/requirements.txt"
  fi
fi
