#!/usr/bin/env bash
# Builds the TensorFlow graph loader's fuzz target with clang
# (AddressSanitizer, UBSan, libFuzzer) and runs it on the seeds beside this
# script (made once by make_seeds.py). The front end's objects are those of
# an as-shipped build, linked as the front end links them: with the
# tensorflow-cpu wheel's libraries and its own protobuf, never Debian's.
#   run-fuzz.sh --runs N             a fixed number of inputs (what CI runs)
#   run-fuzz.sh --time S [--jobs J]  fuzz for S seconds with J workers
#   --build DIR                      the as-shipped build (default: build at the
#                                    top of the tree)
# FUZZ_BUILD_DIR (default: build-fuzz-graphdef at the top of the tree) keeps
# the binary and the growing corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz-graphdef}
mkdir -p "$out"
out=$(cd "$out" && pwd)
source "$root/tools/fuzz/fuzz_run.sh"
fuzz_parse_args "$@"
build=$(cd "${fuzz_build:-$root/build}" && pwd)
objects_dir=$build/qynett/CMakeFiles/qynett_objects.dir
tf_python=$(sed -n 's/^QY_TF_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)

if ! command -v clang++ >/dev/null 2>&1 || [ ! -d "$objects_dir" ] || [ ! -x "$tf_python" ]; then
  echo "run-fuzz.sh: clang++ or the TensorFlow front end's build is missing; its loader is not fuzzed"
  exit 0
fi
# The wheel's headers and libraries, as qynett/CMakeLists.txt finds them.
tf_dirs=$("$tf_python" -c \
  "import tensorflow as tf; print(tf.sysconfig.get_include()); print(tf.sysconfig.get_lib())" \
  2>/dev/null)
tf_include=$(sed -n 1p <<< "$tf_dirs")
tf_lib=$(sed -n 2p <<< "$tf_dirs")

mkdir -p "$out"
flags=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
       -D_GLIBCXX_USE_CXX11_ABI=1 -DEIGEN_MAX_ALIGN_BYTES=64 -Wno-deprecated-declarations
       -I"$root/qynett/src" -I"$root/tools" -I"$root/tools/fuzz" -I"$root/qycompiler/include"
       -isystem "$tf_include")
clang++ -std=c++17 -O1 -c "$root/tools/fuzz/coverage_counters.cpp" -o "$out/coverage_counters.o"
clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$here/graphdef_reader_fuzzer.cpp" \
  -o "$out/graphdef_reader_fuzzer.o"
mapfile -t front_end < <(find "$objects_dir" -name '*.o' | sort)
# Kernels and the session factory register when the libraries load.
clang++ "${flags[@]}" -fsanitize=fuzzer "$out/graphdef_reader_fuzzer.o" "$out/coverage_counters.o" \
  "${front_end[@]}" "$build/tools/libqy_tools_common.a" "$build/tools/libqy_input_file.a" \
  -L"$build/lib" -lqycompiler \
  -Wl,--no-as-needed "$tf_lib/libtensorflow_framework.so.2" "$tf_lib/libtensorflow_cc.so.2" \
  -Wl,--as-needed -Wl,-rpath,"$build/lib:$tf_lib" -lpthread -ldl -o "$out/graphdef_reader_fuzzer"

fuzz_run "$out/graphdef_reader_fuzzer" "$out/corpus" "$here/seeds"
