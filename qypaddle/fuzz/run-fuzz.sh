#!/usr/bin/env bash
# Builds the Paddle model reader's fuzz target with clang (AddressSanitizer,
# UBSan, libFuzzer): the front end's model and tensor units instrumented
# (the reference runner only links: no operator runs here), the program
# schema an as-shipped build generated from the framework's own
# descriptor, Debian's protobuf. Runs it on the seeds beside this script
# (made once by make_seeds.py; no framework code runs here).
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz for S seconds with J workers
#   --build DIR                      the as-shipped build (default: build at the
#                                    top of the tree)
# FUZZ_BUILD_DIR (default: build-fuzz-paddle at the top of the tree) keeps
# the binaries and the growing corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-paddle}
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tools/fuzz/fuzz_run.sh"
fuzz_parse_args "$@"
build=$(cd "${fuzz_build:-$root/build}" && pwd)
proto=$build/qypaddle/proto
header=$(cd "$proto" 2>/dev/null && find . -name '*.pb.h' | sed 's|^\./||' | head -n 1)

if ! command -v clang++ >/dev/null 2>&1 || [ -z "$header" ] ||
   [ ! -f "$build/qypaddle/libqypaddle_proto.a" ]; then
  echo "run-fuzz.sh: clang++ or the Paddle front end's build is missing; its reader is not fuzzed"
  exit 0
fi

mkdir -p "$out"
src=$root/qypaddle/src
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$src" -I"$root/tools" -I"$root/tools/fuzz" -I"$root/qycompiler/include"
       -I"$root/qycompiler/include/interface" -isystem "$proto"
       -DQYPADDLE_PROTO_HEADER="\"$header\"" -DQYPADDLE_PYTHON_DEFAULT='"/nonexistent"')
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
# Two compilers at a time (tools/fuzz/compile_pool.sh). The schema code is
# protobuf's own: the build's library of it is linked as it is.
source "$root/tools/fuzz/compile_pool.sh"
objects=()
compile() {
  objects+=("$1")
  pool_compile "$@"
}
for unit in paddle_model paddle_api reference_runner; do
  compile "$out/$unit.o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link \
    -c "$src/framework/$unit.cpp"
done
# The reference process's inputs go through the programs' staged writer.
for unit in process_start staged_file; do
  compile "$out/$unit.o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link \
    -c "$root/tools/common/$unit.cpp"
done
compile "$out/paddle_model_fuzzer.o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link \
  -c "$here/paddle_model_fuzzer.cpp"
pool_finish
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "$out/coverage_counters.o" \
  "$build/qypaddle/libqypaddle_proto.a" -lprotobuf -lpthread -o "$out/paddle_model_fuzzer"

fuzz_run "$out/paddle_model_fuzzer" "$out/corpus" "$here/seeds"
