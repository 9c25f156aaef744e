#!/usr/bin/env bash
# Checks that the QY7104X backend exports exactly its interface: the entries
# of the shared list (VUV7106/common/backend_entry_names.h) and the names of
# VUV7106/common/backend_exports.txt (the flat C interface, the kernel
# interface and registry, the C model's simulators, the device runtime). A
# symbol that lost its BACKEND_EXPORT mark, or an internal one that gained
# it, fails here with its name.
#   check_backend_exports.sh <libbackend_7104x.so> <VUV7106 source dir> [stamp]
set -euo pipefail
lib=$1
src=$2
stamp=${3:-}
names="$src/common/backend_entry_names.h"
list="$src/common/backend_exports.txt"
# AddressSanitizer gives each exported variable an ODR indicator
# (__odr_asan.<name>) beside it, and clang's UBSan the type information of
# the function types its indirect-call check compares (_ZTIF..., _ZTSF...):
# not names of the interface.
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' |
           grep -v -e '^__odr_asan' -e '^_ZT[IS]F' | sort -u)
intended=$({
  grep -oE '^  X\([a-z0-9_]+\)' "$names" | sed -E 's/^  X\(([a-z0-9_]+)\)/backend_api_\1/'
  grep -vE '^[[:space:]]*(#|$)' "$list"
} | sort -u)
status=0
for name in $(comm -23 <(echo "$intended") <(echo "$exported")); do
  echo "$name is part of the backend's interface but not exported by $(basename "$lib")" >&2
  status=1
done
for name in $(comm -13 <(echo "$intended") <(echo "$exported")); do
  echo "$(basename "$lib") exports $name, which is not part of its interface" \
       "(mark it BACKEND_EXPORT and list it in $(basename "$list"), or leave it hidden)" >&2
  status=1
done
if [ "$status" -ne 0 ]; then exit 1; fi
echo "$(echo "$exported" | wc -l) symbols exported, each of them part of the interface"
if [ -n "$stamp" ]; then touch "$stamp"; fi
