#!/usr/bin/env bash
# Runs a test program. When it only lists its tests (CTest's discovery), the
# listing is passed on without the lines that libraries print while they load
# (the backend's firmware loader speaks on standard output at load time, and
# discovery would take an indented line of it for a test name).
set -o pipefail
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    "$@" | awk '/^[A-Za-z0-9_\/]+\.( +#.*)?$/ || /^  [A-Za-z0-9_\/]+( +#.*)?$/'
    exit $?
  fi
done
exec "$@"
