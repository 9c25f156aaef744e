#!/usr/bin/env bash
# Checks that a library of the tree exports exactly its interface: the names
# of its list of exports (one a line, '#' starts a comment) and, for the
# QY7104X backend, the entries of the shared entry list
# (VUV7106/common/backend_entry_names.h). A symbol that lost its export mark,
# or an internal one that gained it, fails here with its name.
#   check_library_exports.sh <library> <list> [--entries <names.h>]
#                            [--mark <macro>] [--stamp <file>]
set -euo pipefail
lib=$1
list=$2
shift 2
names=
mark="its export mark"
stamp=
while [ $# -gt 0 ]; do
  case $1 in
    --entries) names=$2 ;;
    --mark) mark=$2 ;;
    --stamp) stamp=$2 ;;
    *) echo "check_library_exports: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
# AddressSanitizer gives each exported variable an ODR indicator
# (__odr_asan.<name>) beside it, and clang's UBSan the type information of
# the function types its indirect-call check compares (_ZTIF..., _ZTSF...):
# not names of the interface.
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' |
           grep -v -e '^__odr_asan' -e '^_ZT[IS]F' | sort -u)
intended=$({
  if [ -n "$names" ]; then
    grep -oE '^  X\([a-z0-9_]+\)' "$names" | sed -E 's/^  X\(([a-z0-9_]+)\)/backend_api_\1/'
  fi
  grep -vE '^[[:space:]]*(#|$)' "$list"
} | sort -u)
status=0
for name in $(comm -23 <(echo "$intended") <(echo "$exported")); do
  echo "$name is part of the interface of $(basename "$lib") but not exported by it" >&2
  status=1
done
for name in $(comm -13 <(echo "$intended") <(echo "$exported")); do
  echo "$(basename "$lib") exports $name, which is not part of its interface" \
       "(mark it $mark and list it in $(basename "$list"), or leave it hidden)" >&2
  status=1
done
if [ "$status" -ne 0 ]; then exit 1; fi
echo "$(echo "$exported" | wc -l) symbols exported, each of them part of the interface"
if [ -n "$stamp" ]; then touch "$stamp"; fi
