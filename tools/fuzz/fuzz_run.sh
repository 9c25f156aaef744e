# Sourced by the fuzz scripts of the front ends and the tools: their
# arguments, and one fuzz target run on its corpus and seeds.
#   fuzz_parse_args "$@"    --runs N | --time S [--jobs J], --build DIR (the
#                           as-shipped build whose libraries the targets link)
#   fuzz_run <binary> <corpus> <seed folder...>
fuzz_runs="" fuzz_time="" fuzz_jobs=1 fuzz_build=""
fuzz_parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) fuzz_runs=$2; shift 2 ;;
      --time) fuzz_time=$2; shift 2 ;;
      --jobs) fuzz_jobs=$2; shift 2 ;;
      --build) fuzz_build=$2; shift 2 ;;
      *) echo "$(basename "$0"): unknown argument '$1'" >&2; exit 2 ;;
    esac
  done
  if [ -z "$fuzz_runs" ] && [ -z "$fuzz_time" ]; then
    echo "usage: $(basename "$0") --runs N | --time SECONDS [--jobs J] [--build DIR]" >&2
    exit 2
  fi
}
# A fixed number of inputs (every seed and corpus file first), or fuzzing
# for the given time with the workers writing fuzz-N.log into the folder
# of the corpus.
fuzz_run() {
  local binary=$1
  shift
  mkdir -p "$1"
  local args=(-rss_limit_mb=4096 -timeout=60 -print_final_stats=1
              -artifact_prefix="$(dirname "$binary")/")
  if [ -n "$fuzz_runs" ]; then
    "$binary" "${args[@]}" -runs="$fuzz_runs" -seed=1 "$@"
  else
    (cd "$(dirname "$1")" && "$binary" "${args[@]}" -max_total_time="$fuzz_time" \
      -jobs="$fuzz_jobs" -workers="$fuzz_jobs" "$@")
  fi
}
