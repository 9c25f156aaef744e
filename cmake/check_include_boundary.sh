#!/usr/bin/env bash
# The C model judges every compile, so it shares with the kernels and
# encoders only the chip's definition in VUV7106/common: no C-model file
# includes a kernel header, no header of common/ includes either side, and
# the kernels reach the node chip through tpu_device.h.
#   check_include_boundary.sh <VUV7106 folder>
set -uo pipefail
root=${1:?usage: check_include_boundary.sh <VUV7106 folder>}

headers_of() { find "$@" -name '*.h' -printf '%f\n' | sort -u; }
# Lines `file:line:#include "name"` of the files under $1 naming a header of
# the list on stdin.
includes_of() {
  local names
  names=$(cat)
  [ -n "$names" ] || return 0
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$1" |
    while IFS= read -r line; do
      name=${line#*\"}
      name=${name%%\"*}
      name=${name##*/}
      grep -qxF "$name" <<<"$names" && echo "$line"
    done
}

status=0
report() { # TITLE LINES
  if [ -n "$2" ]; then
    echo "$1:"
    echo "$2"
    status=1
  fi
}
report "C-model files including a kernel header" \
  "$(headers_of "$root/firmware_core" | includes_of "$root/c_model")"
report "common/ files including a kernel or C-model header" \
  "$(headers_of "$root/firmware_core" "$root/c_model" | includes_of "$root/common")"
report "kernel files including a C-model header" \
  "$(headers_of "$root/c_model" | includes_of "$root/firmware_core")"
[ $status -eq 0 ] && echo "the C model and the kernels share only VUV7106/common"
exit $status
