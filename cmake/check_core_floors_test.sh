#!/usr/bin/env bash
# Runs check_core_floors.sh on small trees: an include that runs up from
# common/, qyfunc/, graph/, coeff_arrange/ or cmd_gen/ (to a folder above, to a
# family folder inside one, which lies on that folder's floor -
# internal/optimizer/graph/ is optimizer's, not graph's - or to a header at the
# top of internal/ whose source lies above) fails the check, as does a folder of
# the tree beyond include/ on the core's public include path; includes down or
# sideways, public headers and the floors above graph/ pass.
#   check_core_floors_test.sh <source root>
set -uo pipefail
root=${1:?usage: check_core_floors_test.sh <source root>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# includer | include name | public include folders ('|' as ':') | expected status
cases=(
  "src/graph/user.cpp|layers/kind.h||1"
  "src/graph/user.cpp|net_switches.h||1"
  "internal/graph/node.h|layers/kind.h||1"
  "src/qyfunc/chip.cpp|graph/node.h||1"
  "src/common/text.cpp|qyfunc/chip.h||1"
  "internal/ground.h|layers/kind.h||1"
  "src/coeff_arrange/arr.cpp|check/rule.h||1"
  "internal/coeff_arrange/arr.h|net_switches.h||1"
  "src/graph/user.cpp|coeff_arrange/arr.h||1"
  "src/coeff_arrange/arr.cpp|graph/node.h||0"
  "src/check/rule.cpp|coeff_arrange/arr.h||0"
  "src/cmd_gen/gen.cpp|net_switches.h||1"
  "src/coeff_arrange/arr.cpp|cmd_gen/gen.h||1"
  "internal/cmd_gen/gen.h|coeff_arrange/arr.h||0"
  "src/graph/user.cpp|layers/conv/kind.h||1"
  "internal/graph/node.h|optimizer/graph/pass.h||1"
  "src/graph/user.cpp|qyfunc/chip.h||0"
  "src/graph/user.cpp|ground.h||0"
  "src/graph/user.cpp|pub.h||0"
  "src/graph/user.cpp|graph/node.h||0"
  "src/layers/kind.cpp|net_switches.h||0"
  "src/graph/user.cpp|pub.h|@/qycompiler/include:@/qycompiler/include/interface:/usr/include|0"
  "src/graph/user.cpp|pub.h|@/qycompiler/include:@/VUV7106/common|1"
)
status=0
for row in "${cases[@]}"; do
  IFS='|' read -r includer name dirs want <<<"$row"
  t=$work/tree
  rm -rf "$t"
  mkdir -p "$t"/qycompiler/{include/interface,internal/graph,internal/layers/conv,internal/qyfunc} \
           "$t"/qycompiler/internal/{coeff_arrange,cmd_gen,optimizer/graph} \
           "$t"/qycompiler/src/{common,qyfunc,graph,layers,net,coeff_arrange,cmd_gen,check} \
           "$t/VUV7106/common"
  touch "$t/qycompiler/internal/layers/kind.h" "$t/qycompiler/internal/qyfunc/chip.h" \
        "$t/qycompiler/internal/graph/node.h" "$t/qycompiler/include/pub.h" \
        "$t/qycompiler/internal/net_switches.h" "$t/qycompiler/src/net/net_switches.cpp" \
        "$t/qycompiler/internal/ground.h" "$t/qycompiler/internal/coeff_arrange/arr.h" \
        "$t/qycompiler/src/check/rule.h" "$t/qycompiler/internal/cmd_gen/gen.h" \
        "$t/qycompiler/internal/layers/conv/kind.h" "$t/qycompiler/internal/optimizer/graph/pass.h"
  printf '#include "%s"\n' "$name" >> "$t/qycompiler/$includer"
  args=("$t")
  if [ -n "$dirs" ]; then
    dirs=${dirs//@/$t}
    args+=("${dirs//:/|}")
  fi
  bash "$root/cmake/check_core_floors.sh" "${args[@]}" > "$work/log" 2>&1
  got=$?
  if [ "$got" != "$want" ]; then
    echo "$includer including \"$name\" (public folders: ${dirs:-none}): status $got, expected $want" >&2
    cat "$work/log" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "every case gave the status expected"
exit $status
