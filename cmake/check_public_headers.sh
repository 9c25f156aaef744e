#!/usr/bin/env bash
# The core's public face is qycompiler/include: the flat interface and what
# its callers rightly use. The front ends, the tools and the shipped platform
# libraries include no header of qycompiler/internal (the core's own
# classes) nor of qycompiler/src (the headers kept beside their sources, as
# the chips' own in src/chips/<chip>/); their tests and fuzz harnesses may, as may the recording
# stand-ins and test plug-ins, which never ship.
#   check_public_headers.sh <source root>
set -uo pipefail
root=${1:?usage: check_public_headers.sh <source root>}
internal=$root/qycompiler/internal
sources=$root/qycompiler/src
public=$root/qycompiler/include

[ -d "$internal" ] && [ -d "$public" ] || { echo "no qycompiler/include or qycompiler/internal under $root"; exit 2; }

# An include names an internal header when it resolves (as the core's own
# include path does: internal/, internal/interface/ and src/) to a file of
# internal/ or src/ and not to a public one, nor to a file beside the includer.
resolves_internal() { # DIR NAME
  [ -e "$1/$2" ] && return 1
  [ -e "$public/$2" ] || [ -e "$public/interface/$2" ] && return 1
  [ -e "$internal/$2" ] || [ -e "$internal/interface/$2" ] || [ -e "$sources/$2" ]
}

status=0
cd "$root" || exit 2
while IFS= read -r line; do
  file=${line%%:*}
  name=${line#*\"}
  name=${name%%\"*}
  resolves_internal "$(dirname "$file")" "$name" || continue
  [ $status -eq 0 ] && echo "sources outside the core including its internal headers:"
  echo "$line"
  status=1
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' \
           qynetp qynett qynetu qynetd qypaddle qylang qynetc tools platform/qycpu platform/jfw \
           2>/dev/null | grep -vE '^[^:]*/(tests|fuzz)/')
[ $status -eq 0 ] && echo "front ends, tools and shipped libraries include only the core's public headers"
exit $status
