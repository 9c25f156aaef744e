#!/usr/bin/env bash
# Compiler launcher of the test programs' own code (QY_TEST_CXX_COMPILER):
# called as "test_compiler.sh COMPILER [ccache] <project compiler> ARGS...",
# it compiles ARGS with COMPILER instead, through ccache when the build uses
# it. Flags only GCC knows are left out.
set -euo pipefail
compiler=$1
shift
launch=()
if [ "$(basename "$1")" = ccache ]; then
  launch=("$1")
  shift
fi
shift  # the project's compiler
args=()
for a in "$@"; do
  case "$a" in
    -Wno-subobject-linkage) ;;
    *) args+=("$a") ;;
  esac
done
exec "${launch[@]}" "$compiler" "${args[@]}"
