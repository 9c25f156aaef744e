#!/usr/bin/env bash
# Builds the jmodel readers' fuzz target with clang (AddressSanitizer, UBSan,
# libFuzzer) and runs it on the seeds beside this script (binary weights made
# with protoc --encode, and the text descriptions).
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz for S seconds with J workers
#   --unity DIR                      compile the library's units in the groups
#                                    of a CMake build's unity sources in DIR
#                                    (the headers are then parsed once a group)
# FUZZ_BUILD_DIR (default: build-fuzz-jmodel at the top of the tree) keeps
# the binaries and the growing corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-jmodel}
# Absolute: the timed run works from inside it.
mkdir -p "$out"
out=$(cd "$out" && pwd)

runs="" time="" jobs=1 unity=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --time) time=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --unity) unity=$2; shift 2 ;;
    *) echo "run-fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$runs" ] && [ -z "$time" ]; then
  echo "usage: run-fuzz.sh --runs N | --time SECONDS [--jobs J]" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null 2>&1 || ! command -v protoc >/dev/null 2>&1; then
  echo "run-fuzz.sh: clang++ or protoc is not installed; the jmodel readers are not fuzzed"
  exit 0
fi

proto="$root/platform/jfw/proto"
mkdir -p "$out/gen/jfw" "$out/seeds" "$out/corpus"
for schema in jfw_blob jfw; do
  protoc -I"$proto" --cpp_out="$out/gen/jfw" "$proto/$schema.proto"
  cmake -DHEADER="$out/gen/jfw/$schema.pb.h" -P "$root/platform/jfw/enum_checks.cmake"
done
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/platform/jfw/include" -I"$out/gen" -I"$out/gen/jfw" -I"$root/tools/fuzz"
       -I"$root/qycompiler/include" -I"$root/qycompiler/include/interface"
       -I"$root/platform/qycpu/include" -I"$root/tools")
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
# The generated schema code is protobuf's own and takes a minute under the
# sanitizers: it is built plain (the library's units are instrumented).
objects=("$out/coverage_counters.o")
# Two compilers at a time (tools/fuzz/compile_pool.sh).
source "$root/tools/fuzz/compile_pool.sh"
compile() {
  objects+=("$1")
  pool_compile "$@"
}
for unit in "$out"/gen/jfw/*.pb.cc; do
  compile "$out/$(basename "$unit" .cc).o" \
    clang++ -std=c++17 -O0 -I"$root/platform/jfw/include" -I"$out/gen" -I"$out/gen/jfw" -c "$unit"
done
# The core's jmodel export reads the core's graph and the calibration runs
# networks the readers have built; the readers never call either.
left_out() { case "$(basename "$1")" in jmodel_tool.cpp | calibration.cpp) return 0 ;; esac; return 1; }
# Library units grouped as the CMake build groups them, without the two above.
units=() grouped=" "
if [ -n "$unity" ]; then
  for group in "$unity"/unity_jfw_*_cxx.cxx; do
    [ -e "$group" ] || continue
    file="$out/$(basename "$group" .cxx).cpp"
    : > "$file"
    while read -r source; do
      left_out "$source" || echo "#include \"$source\"" >> "$file"
      grouped+="$source "
    done < <(sed -n 's/^#include "\(.*\.cpp\)"$/\1/p' "$group")
    units+=("$file")
  done
fi
for unit in "$root"/platform/jfw/src/*.cpp; do
  case "$grouped" in *" $unit "*) continue ;; esac
  left_out "$unit" || units+=("$unit")
done
# CPU layers bind the host CPU-operator library through the core's binding,
# built in with the helper it uses to look beside its own library.
for unit in "${units[@]}" "$here/jmodel_reader_fuzzer.cpp"; do
  compile "$out/$(basename "$unit" .cpp).o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$unit"
done
# The calibration's files go through the programs' staged writer, which the
# library links in.
for unit in "$root/tools/common/process_start.cpp" "$root/tools/common/staged_file.cpp"; do
  compile "$out/$(basename "$unit" .cpp).o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$unit"
done
# The core's own units see its internal headers as well.
for unit in "$root/qycompiler/src/qyfunc/qycpu_binding.cpp" \
            "$root/qycompiler/src/common/qycompiler_library_dir.cpp"; do
  compile "$out/$(basename "$unit" .cpp).o" clang++ "${flags[@]}" -I"$root/qycompiler/internal" \
    -fsanitize=fuzzer-no-link -c "$unit"
done
pool_finish
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -lprotobuf -lglog -lgflags -lpthread \
  -o "$out/jmodel_reader_fuzzer"

# Seeds: the first byte picks the reader (0 binary weights, 1 text).
for seed in "$here"/seeds/*.pbtxt; do
  name=$(basename "$seed" .pbtxt)
  { printf '\0'; protoc -I"$proto" --encode=jfw.NetParameter jfw.proto < "$seed"; } > "$out/seeds/$name.bin"
  { printf '\1'; cat "$seed"; } > "$out/seeds/$name.txt"
done

args=(-rss_limit_mb=4096 -timeout=60 -print_final_stats=1 -artifact_prefix="$out/")
if [ -n "$runs" ]; then
  "$out/jmodel_reader_fuzzer" "${args[@]}" -runs="$runs" -seed=1 "$out/corpus" "$out/seeds"
else
  cd "$out"
  "$out/jmodel_reader_fuzzer" "${args[@]}" -max_total_time="$time" -jobs="$jobs" -workers="$jobs" \
    "$out/corpus" "$out/seeds"
fi
