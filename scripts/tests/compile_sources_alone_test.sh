#!/usr/bin/env bash
# scripts/compile-sources-alone.py on a tiny unity build: a batched source
# that builds only on what the source before it in its unit included fails
# alone, by GCC's parse and by clang's (with clang's own precompiled header);
# what the target's precompiled header holds counts as included; once the
# include is there, every source passes.
#   compile_sources_alone_test.sh CXX [CLANG++]
set -uo pipefail
cxx=$1 clang=${2:-}
script=$(cd "$(dirname "$0")/.." && pwd)/compile-sources-alone.py
work=$(mktemp -d) && [ -d "$work" ] || { echo "cannot make a scratch folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(tiny CXX)
add_library(tiny STATIC first.cpp second.cpp third.cpp)
target_precompile_headers(tiny PRIVATE <vector>)
set_target_properties(tiny PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 3)
target_compile_options(tiny PRIVATE -Wall -Werror)
CMAKE
printf '#include <string>\nstd::string first() { return "a"; }\n' >"$work/src/first.cpp"
# No include of <string>: it builds in the unit, after first.cpp.
printf 'std::string second() { return "b"; }\n' >"$work/src/second.cpp"
# <vector> comes from the precompiled header, in every build.
printf 'std::vector<int> third() { return {3}; }\n' >"$work/src/third.cpp"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null &&
  cmake --build "$work/build" >/dev/null || { echo "the tiny unity build does not build"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
parsers=(gcc)
[ -z "$clang" ] || parsers+=(clang)
check() {  # check EXPECTED_STATUS
  local parser out status
  for parser in "${parsers[@]}"; do
    local args=()
    [ "$parser" = gcc ] || args=(--clang "$clang")
    out=$(python3 "$script" "${args[@]}" "$work/build" 2 2>&1)
    status=$?
    if [ "$status" != "$1" ]; then
      fail "$parser: status $status, not $1:"$'\n'"$out"
    elif [ "$1" = 1 ] && ! grep -q "second.cpp does not compile alone" <<<"$out"; then
      fail "$parser: the source that misses its include is not named:"$'\n'"$out"
    elif grep -q "third.cpp does not compile alone" <<<"$out"; then
      fail "$parser: a source that takes the precompiled header's include fails:"$'\n'"$out"
    elif grep -q "cannot make the precompiled header" <<<"$out"; then
      fail "$parser: the precompiled header was not made:"$'\n'"$out"
    fi
  done
}
check 1
printf '#include <string>\n' | cat - "$work/src/second.cpp" >"$work/src/second.new" &&
  mv "$work/src/second.new" "$work/src/second.cpp"
check 0
[ "$failures" = 0 ] && echo "all cases pass"
exit $((failures > 0))
