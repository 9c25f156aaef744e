#!/usr/bin/env bash
# Runs one shard of a GoogleTest program: the tests whose index modulo
# <shards> is <index>, in one process.
#   gtest_shard.sh <shards> <index> <program> [arguments...]
# Under CI (CI=true) a skipped test fails the shard, as it fails a run of
# single tests (scripts/build-and-test.sh): a missing oracle drops no check
# silently.
set -o pipefail
shards=$1
index=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" = 0 ] && [ "${CI:-}" = true ] && grep -q '^\[  SKIPPED \]' "$log"; then
  echo "gtest_shard: tests were skipped under CI (a missing oracle?)"
  status=1
fi
exit "$status"
