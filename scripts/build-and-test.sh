#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"
# The model reader under mutated files: a fixed number of inputs on the
# writer's seeds and the corpus kept in the tree (skipped without clang).
FUZZ_BUILD_DIR="$BUILD_DIR/fuzz" bash tpu-qymodel/fuzz/run-fuzz.sh --runs "${FUZZ_RUNS:-2000}"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure
