#!/usr/bin/env bash
# Builds the model reader's fuzz target with clang (AddressSanitizer, UBSan,
# libFuzzer) and runs it on the writer's seed models and the corpus kept
# beside this script.
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz for S seconds with J workers
# FUZZ_BUILD_DIR (default: build-fuzz at the top of the tree) keeps the
# binaries and the growing corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
# Absolute: the timed run works from inside it.
mkdir -p "$out"
out=$(cd "$out" && pwd)

runs="" time="" jobs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --time) time=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "run-fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$runs" ] && [ -z "$time" ]; then
  echo "usage: run-fuzz.sh --runs N | --time SECONDS [--jobs J]" >&2
  exit 2
fi

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz.sh: clang++ is not installed; the reader is not fuzzed"
  exit 0
fi

mkdir -p "$out/generated" "$out/seeds" "$out/corpus"
flatc --cpp --gen-object-api --gen-compare -o "$out/generated" "$root/tpu-qymodel/schema/qymodel.fbs"
srcs=("$root"/tpu-qymodel/src/*.cpp)
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/tpu-qymodel/include" -I"$root/tpu-qymodel/src" -I"$out/generated"
       -I"$root/tools/fuzz")
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
# The reader's units are compiled once, with the fuzzer's coverage, and
# linked into both programs: the seed writer runs them as any program does
# (the sanitizers' runtime takes the coverage calls), and the fuzzer sees
# the coverage of all the reader's code. Two compilers at a time
# (tools/fuzz/compile_pool.sh), the seed writer's unit (the longest) first.
source "$root/tools/fuzz/compile_pool.sh"
objects=()
compile() {
  local object=$1
  shift
  pool_compile "$object" clang++ "${flags[@]}" "$@"
}
compile "$out/qymodel_seed_gen.o" -c "$here/qymodel_seed_gen.cpp"
for unit in "${srcs[@]}"; do
  object="$out/reader_$(basename "$unit" .cpp).o"
  objects+=("$object")
  compile "$object" -fsanitize=fuzzer-no-link -c "$unit"
done
compile "$out/qymodel_reader_fuzzer.o" -fsanitize=fuzzer-no-link -c "$here/qymodel_reader_fuzzer.cpp"
pool_finish
# Blob digests come from libcrypto (OpenSSL's SHA-256).
clang++ "${flags[@]}" "$out/qymodel_seed_gen.o" "${objects[@]}" -lcrypto -o "$out/qymodel_seed_gen"
clang++ "${flags[@]}" -fsanitize=fuzzer "$out/qymodel_reader_fuzzer.o" "${objects[@]}" \
  "$out/coverage_counters.o" -lcrypto -o "$out/qymodel_reader_fuzzer"
"$out/qymodel_seed_gen" "$out/seeds"

args=(-rss_limit_mb=4096 -timeout=60 -print_final_stats=1 -artifact_prefix="$out/")
if [ -n "$runs" ]; then
  # Every seed and corpus file first, then mutations up to the count.
  "$out/qymodel_reader_fuzzer" "${args[@]}" -runs="$runs" -seed=1 \
    "$out/corpus" "$out/seeds" "$here/corpus"
else
  # The workers write their logs (fuzz-N.log) into the current folder.
  cd "$out"
  "$out/qymodel_reader_fuzzer" "${args[@]}" -max_total_time="$time" -jobs="$jobs" \
    -workers="$jobs" "$out/corpus" "$out/seeds" "$here/corpus"
fi
