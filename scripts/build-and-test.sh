#!/usr/bin/env bash
# Installs what is missing, builds the whole tree and runs every test: once
# as shipped, once under AddressSanitizer, UBSan and LeakSanitizer.
#   SANITIZE=0 skips the sanitized run; FUZZ_RUNS sets the reader's fuzz inputs;
#   JMODEL_FUZZ_RUNS those of the jmodel readers, READER_FUZZ_RUNS those of
#   each front end's and tool's reader (0 skips either).
# Each stage prints "build-and-test: stage <name> <seconds> s" when it ends
# (bench/test_command_stages.sh collects them).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-flags.sh

stage_start=$(date +%s)
end_stage() {
  local now
  now=$(date +%s)
  echo "build-and-test: stage $1 $((now - stage_start)) s"
  stage_start=$now
}

bash scripts/install-deps.sh all
end_stage install
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# The suites run JOBS tests at once: the math libraries inside each test
# (PyTorch and NumPy in the oracles, libtorch in the PyTorch front end) use
# one thread, or every test would start a thread per CPU and their
# spin-waiting threads would crowd each other out (half the suite's CPU time).
export OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

# The tests' Python runs in forks of one server that has imported numpy
# and torch once (tools/tests/python_forkserver.py); without it the tests'
# client runs the interpreter itself.
python_server_pid=
python_server_dir=
stop_python_server() {
  if [ -n "$python_server_pid" ]; then
    kill "$python_server_pid" 2>/dev/null || true
    # Ended outright if it has not stopped within ten seconds.
    for _ in $(seq 100); do
      kill -0 "$python_server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$python_server_pid" 2>/dev/null || true
    wait "$python_server_pid" 2>/dev/null || true
  fi
  [ -z "$python_server_dir" ] || rm -rf "$python_server_dir"
  python_server_pid=
  python_server_dir=
}
trap stop_python_server EXIT
trap 'exit 130' INT TERM
# Starts the server for the build tree $1 and exports its socket.
start_python_server() {
  local python
  python=$(sed -n 's/^QY_TEST_PYTHON:[A-Z]*=//p' "$1/CMakeCache.txt")
  python_server_dir=$(mktemp -d)
  "${python:-/usr/bin/python3}" tools/tests/python_forkserver.py "$python_server_dir/socket" \
    > "$python_server_dir/log" 2>&1 &
  python_server_pid=$!
  for _ in $(seq 100); do
    if [ -S "$python_server_dir/socket" ]; then
      export QY_PYTHON_SERVER=$python_server_dir/socket
      return 0
    fi
    kill -0 "$python_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "build-and-test: the Python server did not start; the suite runs without it"
  stop_python_server
}

# Under CI every oracle is installed: a test that skips for a missing one
# would drop a check silently, so a skipped test fails the run.
run_ctest() {
  local log
  log=$(mktemp)
  # The tests' scratch folders go in one folder per suite, removed after it:
  # a test process that dies by design cannot remove its own.
  local scratch saved_tmpdir=${TMPDIR-}
  scratch=$(mktemp -d)
  export TMPDIR=$scratch
  # The test code names its build's paths through one link (both builds'
  # QY_TEST_BUILD_LINK): it points at the build whose suite runs.
  ln -sfn "$(cd "$1" && pwd)" "$test_build_link"
  start_python_server "$1"
  ctest --test-dir "$1" -j "$JOBS" --output-on-failure 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  stop_python_server
  if [ -n "$saved_tmpdir" ]; then export TMPDIR=$saved_tmpdir; else unset TMPDIR; fi
  rm -rf "$scratch"
  unset QY_PYTHON_SERVER
  if [ "$status" = 0 ] && [ "${CI:-}" = true ] && grep -q '(Skipped)' "$log"; then
    echo "build-and-test: tests were skipped under CI (a missing oracle?):"
    grep '(Skipped)' "$log"
    status=1
  fi
  rm -f "$log"
  return "$status"
}

# Under CI both builds treat a warning of the tree's own code as an error.
werror=-DQY_WERROR=OFF
[ "${CI:-}" != true ] || werror=-DQY_WERROR=ON
mkdir -p "$BUILD_DIR"
shipped_dir=$(cd "$BUILD_DIR" && pwd)
test_build_link=$shipped_dir-under-test
# The test programs' own code is compiled by clang++ (installed for the
# fuzz targets), in about half of GCC's time at -O0; the libraries and
# programs under test are GCC's as shipped (QY_TEST_CXX_COMPILER) and
# clang's in the sanitized build.
test_cxx=
if command -v clang++ >/dev/null 2>&1; then
  test_cxx=$(command -v clang++)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja "${QY_SHIPPED_CMAKE_ARGS[@]}" "$werror" \
  -DQY_TEST_BUILD_LINK="$test_build_link" -DQY_TEST_CXX_COMPILER="$test_cxx"
# Under CI a compiler warning of the as-shipped build fails it (ccache
# replays a cached unit's warnings, so none is hidden by the cache).
build_log=$(mktemp)
cmake --build "$BUILD_DIR" -j "$JOBS" 2>&1 | tee "$build_log"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
if [ "${CI:-}" = true ] && grep -q 'warning:' "$build_log"; then
  echo "build-and-test: the build has compiler warnings:"
  grep 'warning:' "$build_log" | sort -u
  exit 1
fi
rm -f "$build_log"
end_stage build
# The build compiles the large targets in unity batches, where a source that
# misses an include can build on what an earlier source of its batch
# included. Each batched source is parsed once more on its own, with its
# batch's command: such a source fails here, as it would in the default
# (non-unity) build and in an editor's per-file build. Where clang is
# installed, it parses them, with precompiled headers of its own (a GCC one
# of TensorFlow's or libtorch's headers takes a second and a half to load in
# each parse).
alone_parser=()
[ -z "$test_cxx" ] || alone_parser=(--clang "$test_cxx")
/usr/bin/python3 scripts/compile-sources-alone.py "${alone_parser[@]}" "$BUILD_DIR" "$JOBS"
end_stage sources-alone
# The model reader under mutated files: a fixed number of inputs on the
# writer's seeds and the corpus kept in the tree (skipped without clang).
FUZZ_BUILD_DIR="$BUILD_DIR/fuzz" bash tpu-qymodel/fuzz/run-fuzz.sh --runs "${FUZZ_RUNS:-2000}"
# The jmodel readers likewise (their build takes about a minute on two CPUs).
if [ "${JMODEL_FUZZ_RUNS:-2000}" != 0 ]; then
  FUZZ_BUILD_DIR="$BUILD_DIR/fuzz-jmodel" bash platform/jfw/fuzz/run-fuzz.sh \
    --runs "${JMODEL_FUZZ_RUNS:-2000}" --unity "$BUILD_DIR/platform/jfw/CMakeFiles/jfw.dir/Unity"
fi
# The tools' NumPy, io_info.dat and model-list readers, then the Darknet,
# Paddle and TensorFlow readers, linked with the libraries just built.
if [ "${READER_FUZZ_RUNS:-500}" != 0 ]; then
  FUZZ_BUILD_DIR="$BUILD_DIR/fuzz-tools" bash tools/common/fuzz/run-fuzz.sh \
    --runs "${READER_FUZZ_RUNS:-500}" --build "$BUILD_DIR"
  FUZZ_BUILD_DIR="$BUILD_DIR/fuzz-darknet" bash qynetd/fuzz/run-fuzz.sh \
    --runs "${READER_FUZZ_RUNS:-500}" --build "$BUILD_DIR"
  FUZZ_BUILD_DIR="$BUILD_DIR/fuzz-paddle" bash qypaddle/fuzz/run-fuzz.sh \
    --runs "${READER_FUZZ_RUNS:-500}" --build "$BUILD_DIR"
  FUZZ_BUILD_DIR="$BUILD_DIR/fuzz-graphdef" bash qynett/fuzz/run-fuzz.sh \
    --runs "${READER_FUZZ_RUNS:-500}" --build "$BUILD_DIR"
fi
end_stage fuzz

if [ "${SANITIZE:-1}" = 1 ]; then
  SAN_DIR=${SAN_BUILD_DIR:-$BUILD_DIR-sanitize}
  # Line tables only (-g1): the sanitizers' reports keep file and line.
  # The libraries and programs under test are built at -O1; protoc's
  # generated schema code is built without the sanitizers. UBSan's
  # null and alignment checks, which instrument every access and took about
  # a third of the build's compile time, are left out: AddressSanitizer
  # stops a null access itself, and this CPU reads unaligned data. So is its
  # pointer-overflow check (a sixth of a library unit's compile time): it
  # flags only address arithmetic that wraps, and an access outside its
  # object is AddressSanitizer's.
  # The PyTorch front end (its library and tests, most of them libtorch
  # template code) is left out of this build: see docs/testing.md. Starting an
  # instrumented test program costs about a second (relocations, and the
  # leak check at exit), so each program runs as 8 shards of its tests
  # rather than one process per test. The benchmarks, never run here, are
  # not built.
  # The test programs are linked from the as-shipped build's test objects
  # (QY_TEST_OBJECTS_FROM, cmake/Dependencies.cmake): the test code, built
  # at -O0 in both builds, is compiled once, and this build compiles only
  # the libraries and programs under test (half of this build's compile
  # time was the test code). The one test that runs
  # Python over an instrumented library (which Python cannot load) is left
  # out (QY_TEST_EXCLUDE), and so are the programs' help test and the front
  # ends' program matrix: their list of programs comes from the shipped
  # build's test objects, and this build has no PyTorch front end (the
  # matrix's refusals are also single lines, which the leak check's table at
  # exit would join). So are the runs under 3 and 7 descriptors (libjfw's
  # reader, qypaddle): the sanitizers' runtime needs descriptors of its own
  # there (UBSan's type check probes memory through a pipe, and without one
  # it reports a sound object as one of an invalid vptr).
  san="-fsanitize=address,undefined -fno-sanitize=alignment,null,pointer-overflow"
  # This build is clang's where it is installed (its UBSan also checks
  # enumeration values and the types of indirect calls), GCC's otherwise.
  san_compilers=()
  if [ -n "$test_cxx" ] && command -v clang >/dev/null 2>&1; then
    san_compilers=(-DCMAKE_CXX_COMPILER="$test_cxx" -DCMAKE_C_COMPILER="$(command -v clang)")
  fi
  cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${san_compilers[@]}" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" \
    -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer $san -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
    -DQY_BUILD_TORCH_FRONTEND=OFF \
    -DQY_GENERATED_COMPILE_FLAGS=-fno-sanitize=all -DQY_TEST_SHARDS=8 \
    -DQY_UNITY_BUILD=ON -DQY_BUILD_BENCHMARKS=OFF "$werror" \
    -DQY_TEST_OBJECTS_FROM="$shipped_dir" -DQY_TEST_BUILD_LINK="$test_build_link" \
    -DQY_TEST_EXCLUDE=DarknetCompile.DebianDescriptionsThroughTheFlatEntryFromPython:KerasCnn.SavesAUnifiedModelThatQynetuCompilesWithTheCheck:ProgramHelp.*:FrontEnds/ProgramMatrix.*:QypaddleTool.AKilledRunsFolderGoesUnderFewDescriptors:JfwFilesDeathTest.FilesThatCannotBeOpenedForWantOfDescriptorsNameTheLimit
  cmake --build "$SAN_DIR" -j "$JOBS"
  end_stage sanitized-build
  echo "build-and-test: the suite under AddressSanitizer, UBSan and LeakSanitizer"
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/cmake/lsan_suppressions.txt \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest "$SAN_DIR"
  end_stage sanitized-suite
fi
echo "build-and-test: the suite as shipped"
# The oracle scripts' output folders are kept in the build tree under a hash
# of the script and its arguments (tools/tests/oracle_cache.h and
# cached_python_dir in qycompiler/tests/test_util.h). They hold what numpy,
# PyTorch, TensorFlow and the system libraries compute from the source tree,
# never output of the build under test, so the folders the sanitized suite
# completed ("done" or "ok" written) are the same for this suite: copied,
# they are not made a second time. Every check of the libraries still runs.
seed_oracle_caches() {
  local from=$1 to=$2 kind entry name
  for kind in python_fixtures test_fixtures; do
    [ -d "$from/$kind" ] || continue
    mkdir -p "$to/$kind"
    for entry in "$from/$kind"/*/; do
      entry=${entry%/}
      name=$(basename "$entry")
      [ -e "$entry/done" ] || [ -e "$entry/ok" ] || continue
      [ ! -e "$to/$kind/$name" ] || continue
      # Copied under a temporary name and renamed: a folder is there whole
      # or not at all.
      rm -rf "$to/$kind/.seed.$name"
      cp -a "$entry" "$to/$kind/.seed.$name" && mv -T "$to/$kind/.seed.$name" "$to/$kind/$name" ||
        rm -rf "$to/$kind/.seed.$name"
    done
  done
}
if [ "${SANITIZE:-1}" = 1 ]; then
  seed_oracle_caches "$SAN_DIR" "$shipped_dir"
fi
run_ctest "$BUILD_DIR"
end_stage suite
