# shellcheck shell=bash
# Sourced by the bench scripts: why() prints the line of a log that says why
# a run stopped: the one naming the layer or the node where there is one,
# without the log's prefix.
why() {
  local line
  line=$(grep -E 'result check failed in|code generation stopped in|Check failed|not supported|IValue|Unknown builtin' "$1" |
    head -1)
  [ -n "$line" ] ||
    line=$(grep -E 'ASSERT|Assertion|[Ee]rror|refuse|[Ff]ailed|stopped|^F[0-9]{4}' "$1" | tail -1)
  [ -n "$line" ] || line=$(tail -1 "$1")
  echo "$line" | sed -E 's/^[.]*//; s/^[EFWI][0-9]{8} [0-9:.]+ +[0-9]+ [^]]*\] (\[QYCompiler:F\] )?//' |
    cut -c1-240
}
