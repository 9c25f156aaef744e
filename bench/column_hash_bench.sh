#!/bin/bash
# The column hash on the C model, by hand (hours in all): the time of one full
# block per kernel form (column_hash_bench, each block checked against the
# Python model of plain Poseidon), then every form at len 1, 63, 64, 100 and
# 200 by name and through API 55 against the golden rows (the disabled cases
# of column_hash_test.cpp). Usage: bench/column_hash_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
taskset -c 2-14 "$build/bin/column_hash_bench"
taskset -c 2-14 "$build/bin/backend_7104x_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='DISABLED_Forms/ColumnHashLong.*'
