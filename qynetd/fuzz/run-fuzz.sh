#!/usr/bin/env bash
# Builds the Darknet reader's fuzz target with clang (AddressSanitizer,
# UBSan, libFuzzer): the front end's check and load units instrumented, over
# Debian's Darknet and the core library of an as-shipped build. Runs it on
# the descriptions beside this script, alone and with weights written by
# qynetd/tools/make_darknet_weights.py.
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz for S seconds with J workers
#   --build DIR                      the as-shipped build (default: build at the
#                                    top of the tree)
# FUZZ_BUILD_DIR (default: build-fuzz-darknet at the top of the tree) keeps
# the binary and the growing corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-darknet}
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tools/fuzz/fuzz_run.sh"
fuzz_parse_args "$@"
build=$(cd "${fuzz_build:-$root/build}" && pwd)
darknet=/usr/lib/darknet

if ! command -v clang++ >/dev/null 2>&1 || [ ! -f "$darknet/include/darknet.h" ]; then
  echo "run-fuzz.sh: clang++ or Darknet is not installed; the Darknet reader is not fuzzed"
  exit 0
fi

mkdir -p "$out/seeds"
src=$root/qynetd/src
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$src" -I"$src/qynetd" -I"$root/tools" -I"$root/tools/fuzz" -I"$root/qycompiler/include"
       -I"$root/qycompiler/include/interface")
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
# Two compilers at a time (tools/fuzz/compile_pool.sh).
source "$root/tools/fuzz/compile_pool.sh"
objects=()
compile() {
  objects+=("$1")
  pool_compile "$@"
}
for unit in cfg_check layer_deploy darknet_adapter; do
  # Darknet's header is seen by the adapter unit only, as in the library.
  extra=()
  [ "$unit" != darknet_adapter ] || extra=(-I"$darknet/include")
  compile "$out/$unit.o" clang++ "${flags[@]}" "${extra[@]}" -fsanitize=fuzzer-no-link \
    -c "$src/qynetd/$unit.cpp"
done
# The reader names a file of another kind by its first bytes.
compile "$out/file_kind.o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link \
  -c "$root/tools/common/file_kind.cpp"
compile "$out/darknet_reader_fuzzer.o" clang++ "${flags[@]}" -fsanitize=fuzzer-no-link \
  -c "$here/darknet_reader_fuzzer.cpp"
pool_finish
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "$out/coverage_counters.o" \
  -L"$build/lib" -L"$darknet" -Wl,-rpath,"$build/lib:$darknet" \
  -lqycompiler -ldarknet -lglog -lgflags -lpthread -ldl -o "$out/darknet_reader_fuzzer"

# Seeds: each description alone and followed by a zero byte and its weights.
for cfg in "$here"/seeds/*.cfg; do
  name=$(basename "$cfg" .cfg)
  cp "$cfg" "$out/seeds/$name"
  /usr/bin/python3 "$root/qynetd/tools/make_darknet_weights.py" "$cfg" "$out/$name.weights" --seed 3
  { cat "$cfg"; printf '\0'; cat "$out/$name.weights"; } > "$out/seeds/$name.weighted"
  rm -f "$out/$name.weights"
done

fuzz_run "$out/darknet_reader_fuzzer" "$out/corpus" "$out/seeds"
