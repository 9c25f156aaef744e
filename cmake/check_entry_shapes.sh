#!/usr/bin/env bash
# Shows that a backend entry of the wrong call shape fails the build on both
# sides: a backend definition of a listed entry with another shape, and a
# compiler call that names an entry whose shape is not the call's. A right
# use must compile, so the failures are the shape checks' and not a broken
# include.
#   check_entry_shapes.sh <c++ compiler> <include dirs joined by ':'>
set -euo pipefail
cxx=$1
incs=()
IFS=':' read -r -a dirs <<< "$2"
for d in "${dirs[@]}"; do [ -n "$d" ] && incs+=("-I$d"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/frame.h" <<'CPP'
#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
struct fixed_rec { int a; };
struct static_layer : qycompiler::qycompiler_layer {};
struct dyn_layer : qycompiler::dynamic_layer {};
CPP
cat > "$work/right.cpp" <<'CPP'
#include "frame.h"
extern "C" int backend_api_relu_global(const void*, int, const local_tensor_spec*,
                                       const local_tensor_spec*, cmd_id_node*) { return 0; }
void a(static_layer& s, dyn_layer& d, void*& slot) {
  qycompiler::qy7104x_call_entry<fixed_rec>(s, backend_entry::lut, false, [](fixed_rec&) {});
  qycompiler::qy7104x_call_entry<fixed_rec>(d, backend_entry::relu_local, true, [](fixed_rec&) {});
  qycompiler::qy7104x_bind_entry(slot, backend_entry::batchnorm, false, "x");
}
CPP
# One case a line; the compiler must report each line.
cat > "$work/wrong.cpp" <<'CPP'
#include "frame.h"
void a(static_layer& s, dyn_layer& d, void*& slot, fixed_rec& r) {
  qycompiler::qy7104x_call_entry<fixed_rec>(s, backend_entry::relu_global, false, [](fixed_rec&) {});
  qycompiler::qy7104x_call_record(d, backend_entry::lut, false, r);
  qycompiler::qy7104x_bind_entry(slot, backend_entry::relu_global, false, "x");
  qycompiler::qy7104x_call_entry<fixed_rec>(s, "backend_api_lut", false, [](fixed_rec&) {});
}
extern "C" int backend_api_relu_local(const void*, int, cmd_id_node*) { return 0; }
CPP
"$cxx" -std=c++17 -fsyntax-only "${incs[@]}" -I"$work" "$work/right.cpp"
if "$cxx" -std=c++17 -fsyntax-only "${incs[@]}" -I"$work" "$work/wrong.cpp" > "$work/log" 2>&1; then
  echo "a wrong entry shape compiled" >&2
  exit 1
fi
status=0
for line in 3 4 5 6 8; do
  if ! grep -q "wrong.cpp:$line:" "$work/log"; then
    echo "no error for line $line: $(sed -n "${line}p" "$work/wrong.cpp")" >&2
    status=1
  fi
done
# GCC's wording, then clang's.
[ "$(grep -cE "(static assertion failed: |static_assert failed .*)a static class calls record-only" \
     "$work/log")" -ge 2 ] || status=1
grep -qE "conflicting (declaration|types for).*backend_api_relu_local" "$work/log" || status=1
if [ "$status" -ne 0 ]; then cat "$work/log" >&2; exit 1; fi
echo "every wrong entry shape fails to compile"
