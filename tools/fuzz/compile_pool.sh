# Sourced by the fuzz scripts: compiles their units two at a time, the next
# started as soon as one ends.
#   pool_compile <object> <compiler command...>   (the command gets -o <object>)
#   pool_finish                                  waits for the last; a unit that
#                                                did not compile stops the script
# Each object is removed before its compile, so a unit that does not compile
# leaves none behind (never a stale one from an earlier run).
pool_built=()
pool_compile() {
  local object=$1
  shift
  rm -f "$object"
  pool_built+=("$object")
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  "$@" -o "$object" &
}
pool_finish() {
  wait
  local object
  for object in "${pool_built[@]}"; do
    [ -s "$object" ] || { echo "run-fuzz.sh: $(basename "$object" .o) did not compile" >&2; exit 1; }
  done
}
