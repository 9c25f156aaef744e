#!/usr/bin/env bash
# The core's lowest folders are floors: qycompiler/src/common (with the
# headers of qycompiler/internal that have no source elsewhere) includes
# nothing of the core above it, qyfunc/ (the chip description and the
# backend binding) only common/, graph/, the ground of the compiler, only
# those two, coeff_arrange/ (the coefficient arranger's frame) only those
# three, and cmd_gen/ (code generation's links and labels) only those four;
# the public headers of include/ and the records shared with
# the backend and the host library serve every floor. A header of internal/
# lies on the floor of its folder, a family folder inside one on the floor of
# the folder that holds it (internal/layers/conv/ on layers', not conv's;
# internal/optimizer/graph/ on optimizer's, not graph's), as a source of
# src/ does; one at the top of internal/ on the floor
# of the source of the same name (internal/qycompiler_net_config.h with
# src/net/qycompiler_net_config.cpp), else on common's. An include is
# resolved as the core's include path does (the includer's folder,
# internal/, internal/interface/, src/, include/, include/interface/).
#
# Given the core's public include folders (the directories a target linking
# the core is handed, separated by '|'), it also checks that those of the
# tree are include/ and include/interface/ only: the backend's records and
# the host library's are named by the targets that use them.
#   check_core_floors.sh <source root> [public include folders]
set -uo pipefail
root=${1:?usage: check_core_floors.sh <source root> [public include folders]}
core=$root/qycompiler
[ -d "$core/src" ] && [ -d "$core/internal" ] || { echo "no qycompiler/src or qycompiler/internal under $root"; exit 2; }
cd "$root" || exit 2

status=0
fail() { # TITLE
  [ -n "${failed_title:-}" ] && [ "$failed_title" = "$1" ] || { echo "$1:"; failed_title=$1; }
  status=1
}

# ---- the public include path
if [ $# -ge 2 ]; then
  IFS='|' read -r -a dirs <<<"$2"
  for d in "${dirs[@]}"; do
    [ -n "$d" ] || continue
    case "$d" in
      "$root"/qycompiler/include | "$root"/qycompiler/include/interface) ;;
      "$root"/*)
        fail "the core's public include path carries folders beyond qycompiler/include"
        echo "${d#"$root"/}"
        ;;
    esac
  done
fi

# ---- the floors
declare -A level=([common]=1 [qyfunc]=2 [graph]=3 [coeff_arrange]=4 [cmd_gen]=5)
checked="common qyfunc graph coeff_arrange cmd_gen"

# The floor of a folder of src/ or internal/: its level, 99 above the floors.
folder_level() { echo "${level[$1]:-99}"; }

# Floor folder of a file of the core (path from the root).
folder_of() {
  local rel=${1#qycompiler/}
  case "$rel" in
    include/*) echo "include" ;;
    src/*/* | internal/*/*)
      rel=${rel#*/}
      echo "${rel%%/*}"
      ;;
    internal/*)
      local stem=${rel#internal/}
      stem=${stem%.*}
      local src
      src=$(find qycompiler/src -name "$stem.cpp" -print -quit)
      if [ -n "$src" ]; then
        src=${src#qycompiler/src/}
        echo "${src%%/*}"
      else
        echo "common"
      fi
      ;;
    *) echo "outside" ;;
  esac
}

resolve() { # INCLUDER NAME
  local d
  for d in "$(dirname "$1")" qycompiler/internal qycompiler/internal/interface qycompiler/src \
           qycompiler/include qycompiler/include/interface; do
    [ -f "$d/$2" ] && { realpath -m --relative-to=. "$d/$2"; return 0; }
  done
  return 1
}

# The top of internal/ holds common's headers beside other floors': those
# that lie on a checked floor are checked with the floors' folders.
includes_of_floors() {
  local f
  for f in $checked; do
    grep -rnE --include='*.h' --include='*.cpp' "$include_line" "qycompiler/src/$f" "qycompiler/internal/$f" 2>/dev/null
  done
  grep -nE "$include_line" qycompiler/internal/*.h /dev/null
}
include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"'

while IFS= read -r line; do
  file=${line%%:*}
  from=$(folder_of "$file")
  [ -n "${level[$from]+x}" ] || continue
  name=${line#*\"}
  name=${name%%\"*}
  target=$(resolve "$file" "$name") || continue
  case "$target" in qycompiler/*) ;; *) continue ;; esac
  to=$(folder_of "$target")
  [ "$to" = include ] && continue
  [ "$(folder_level "$to")" -le "$(folder_level "$from")" ] && continue
  fail "includes that run up from a floor of the core (file: include -> folder)"
  echo "${file#qycompiler/}: \"$name\" -> $to/"
done < <(includes_of_floors)

if [ $status -eq 0 ]; then
  echo "common/, qyfunc/, graph/, coeff_arrange/ and cmd_gen/ include nothing of the core above them"
  [ $# -ge 2 ] && echo "the core's public include path carries only qycompiler/include"
fi
exit $status
