#!/usr/bin/env bash
# Builds the fuzz targets of the tools' input readers (NumPy files,
# io_info.dat, --shapes and --descs texts) and of the model-list files with
# clang (AddressSanitizer, UBSan, libFuzzer) and runs them on the seeds
# beside this script.
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz each target for S seconds with J workers
#   --build DIR                      the as-shipped build (default: build at the
#                                    top of the tree): qynetu's reader links its
#                                    jfw, qylang and core libraries
# FUZZ_BUILD_DIR (default: build-fuzz-tools at the top of the tree) keeps
# the binaries and the growing corpora.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-tools}
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tools/fuzz/fuzz_run.sh"
fuzz_parse_args "$@"
build=$(cd "${fuzz_build:-$root/build}" && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzz.sh: clang++ is not installed; the tools' readers are not fuzzed"
  exit 0
fi

mkdir -p "$out"
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/tools" -I"$root/tools/common" -I"$root/tools/fuzz" -I"$root/qycompiler/include"
       -I"$root/qycompiler/include/interface"
       -I"$build/tools/generated")
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
# Two compilers at a time (tools/fuzz/compile_pool.sh).
source "$root/tools/fuzz/compile_pool.sh"
compile() {
  local object=$1
  shift
  pool_compile "$object" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link "$@"
}
for unit in data parser io_info compile_cli compile_outcome program_help program_flow model_list \
    file_kind input_file env_judge process_start staged_file net_file_name; do
  compile "$out/$unit.o" -c "$root/tools/common/$unit.cpp"
done
compile "$out/npy_reader_fuzzer.o" -c "$here/npy_reader_fuzzer.cpp"
compile "$out/model_list_fuzzer.o" -c "$here/model_list_fuzzer.cpp"
# qynetu's program unit over the recording compiler of its tests.
compile "$out/qynetu_model_list.o" -I"$root/qynetu/tests" -I"$root/qynetu/src" -I"$root/platform/jfw/include" \
  -I"$root/qylang/include" -DQYNETU_COMPILER_HEADER='"recording_qynetu_compiler.h"' \
  -c "$here/qynetu_model_list.cpp"
pool_finish
link=(clang++ "${flags[@]}" -fsanitize=fuzzer "$out/coverage_counters.o")
"${link[@]}" "$out/npy_reader_fuzzer.o" "$out"/{data,parser,io_info,staged_file}.o \
  -o "$out/npy_reader_fuzzer"
"${link[@]}" "$out/model_list_fuzzer.o" "$out/qynetu_model_list.o" "$out/compile_cli.o" \
  "$out/compile_outcome.o" "$out/program_help.o" "$out/program_flow.o" "$out/model_list.o" \
  "$out/file_kind.o" "$out"/{input_file,env_judge,process_start,staged_file,net_file_name}.o \
  "$out"/{data,parser,io_info}.o \
  -L"$build/lib" -Wl,-rpath,"$build/lib" -ljfw -lqylang -lqycompiler -lglog -lgflags -lpthread \
  -o "$out/model_list_fuzzer"

fuzz_run "$out/npy_reader_fuzzer" "$out/corpus-npy" "$here/seeds/npy"
fuzz_run "$out/model_list_fuzzer" "$out/corpus-mlist" "$here/seeds/mlist"
