#!/usr/bin/env bash
# Checks, when the libraries are built, that the QY7104X backend exports
# exactly the entries of the shared list (VUV7106/common/backend_entry_names.h)
# through which the compiler names them, and that the compiler writes no entry
# name as text (a text name escapes the list's shape check). A misspelt,
# missing or unlisted entry fails the build here instead of ending a compile
# at run time.
#   check_backend_entries.sh <libbackend_7104x.so> <qycompiler source dir> [stamp]
set -euo pipefail
lib=$1
src=$2
stamp=${3:-}
list="$src/../VUV7106/common/backend_entry_names.h"
exported=$(nm -D --defined-only "$lib" | awk '$3 ~ /^backend_api_/ {print $3}' | sort -u)
listed=$(grep -oE '^  X\([a-z0-9_]+\)' "$list" | sed -E 's/^  X\(([a-z0-9_]+)\)/backend_api_\1/' | sort)
status=0
dups=$(echo "$listed" | uniq -d)
for name in $dups; do
  echo "backend entry $name is listed twice in $(basename "$list")" >&2
  status=1
done
for name in $(comm -23 <(echo "$listed" | uniq) <(echo "$exported")); do
  echo "backend entry $name ($(basename "$list")) is not exported by $(basename "$lib")" >&2
  status=1
done
for name in $(comm -13 <(echo "$listed" | uniq) <(echo "$exported")); do
  echo "backend entry $name is exported by $(basename "$lib") but not listed in $(basename "$list")" >&2
  status=1
done
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "backend entry named as text at ${hit%%:\"*}: name it through backend_entry::" >&2
  status=1
done < <(grep -rnoE '"backend_api_[A-Za-z0-9_]+"' "$src/src" "$src/include" || true)
if [ "$status" -ne 0 ]; then exit 1; fi
echo "$(echo "$listed" | wc -l) backend entries listed, all exported, none named as text"
if [ -n "$stamp" ]; then touch "$stamp"; fi
