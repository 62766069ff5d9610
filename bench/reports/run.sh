#!/usr/bin/env bash
# The report benchmark in a Release build. PostgreSQL is measured when $QM_TEST_PG holds a
# connection string to a test cluster (scripts/pg-test-cluster.sh starts one).
# Usage: bench/reports/run.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
src=${QM_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${1:-$src/build/bench-release}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_MODULES="platform;db;uikit;console;bench" -DQM_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2 --target reports_bench
QM_SOURCE_DIR=$src QT_QPA_PLATFORM=offscreen "$build/bench/reports/reports_bench" "${@:2}"
