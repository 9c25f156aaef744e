#!/usr/bin/env bash
# Runs check_public_headers.sh on small trees: a front-end source that
# includes a header of the core's internal/ or of its src/ (a chip's own
# headers lie there) fails the check; public headers and the includer's own
# neighbours pass.
#   check_public_headers_test.sh <source root>
set -uo pipefail
root=${1:?usage: check_public_headers_test.sh <source root>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# include name | expected status of the check
cases=(
  "chips/qy9/qy9_ctrl.h|1"
  "chips/qy9/layers/qy9_layer.h|1"
  "core_only.h|1"
  "layers/conv/conv_kind.h|1"
  "qycompiler_if.h|0"
  "own_neighbour.h|0"
)
status=0
for row in "${cases[@]}"; do
  name=${row%%|*}
  want=${row#*|}
  t=$work/tree
  rm -rf "$t"
  mkdir -p "$t/qycompiler/include/interface" "$t/qycompiler/internal/interface" \
           "$t/qycompiler/internal/layers/conv" \
           "$t/qycompiler/src/chips/qy9/layers" "$t/qynetp/src" "$t/platform/jfw/src"
  touch "$t/qycompiler/src/chips/qy9/qy9_ctrl.h" "$t/qycompiler/src/chips/qy9/layers/qy9_layer.h" \
        "$t/qycompiler/internal/core_only.h" "$t/qycompiler/internal/layers/conv/conv_kind.h" \
        "$t/qycompiler/include/interface/qycompiler_if.h" \
        "$t/qynetp/src/own_neighbour.h"
  printf '#include "%s"\n' "$name" > "$t/qynetp/src/user.cpp"
  bash "$root/cmake/check_public_headers.sh" "$t" > "$work/log" 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "including \"$name\": status $got, expected $want" >&2
    cat "$work/log" >&2
    status=1
  fi
done
exit $status
