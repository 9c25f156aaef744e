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
  libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing to install"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
