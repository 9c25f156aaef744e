#!/usr/bin/env bash
# Checks, when the libraries are built, that every backend entry the compiler
# binds by name is exported by the QY7104X backend: the names are the
# "backend_api_<entry>" literals of the compiler's sources and the entries of
# the QY7104X class table. A misspelt or missing entry fails the build here
# instead of ending a compile at run time.
#   check_backend_entries.sh <libbackend_7104x.so> <qycompiler source dir> [stamp]
set -euo pipefail
lib=$1
src=$2
stamp=${3:-}
exported=$(nm -D --defined-only "$lib" | awk '$3 ~ /^backend_api_/ {print $3}' | sort -u)
table="$src/include/layers/qy7104x/qy7104x_layer.h"
used=$( {
  grep -rhoE '"backend_api_[A-Za-z0-9_]+"' "$src/src" "$src/include" | tr -d '"'
  # The class table's last column: {"entry", ...}}, without the prefix.
  grep -oE '\{("[a-z0-9_]+"(, )?)*\}\},$' "$table" | grep -oE '"[a-z0-9_]+"' | tr -d '"' |
    sed 's/^/backend_api_/'
} | sort -u)
missing=$(comm -23 <(echo "$used") <(echo "$exported"))
if [ -n "$missing" ]; then
  for name in $missing; do
    where=$(grep -rnF -e "\"$name\"" -e "\"${name#backend_api_}\"" "$src/src" "$src/include" |
      head -n 1 | cut -d: -f1,2)
    echo "backend entry $name (${where:-$table}) is not exported by $(basename "$lib")" >&2
  done
  exit 1
fi
echo "$(echo "$used" | wc -l) backend entries bound by the compiler, all exported"
if [ -n "$stamp" ]; then touch "$stamp"; fi
