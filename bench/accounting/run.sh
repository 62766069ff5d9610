#!/usr/bin/env bash
# The accounting pass benchmark in a Release build. PostgreSQL is measured when $QM_TEST_PG
# holds a connection string to a test cluster (scripts/pg-test-cluster.sh starts one).
# Usage: bench/accounting/run.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
src=${QM_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${1:-$src/build/bench-release}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_MODULES="platform;db;netfence;gateway;bench" -DQM_BUILD_TESTS=ON -DQM_BUILD_GUI=OFF \
  -DQM_NETFENCE_ENFORCE=OFF >/dev/null
cmake --build "$build" -j2 --target accounting_bench
QM_SOURCE_DIR=$src "$build/bench/accounting/accounting_bench" "${@:2}"
