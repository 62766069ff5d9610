#!/usr/bin/env bash
# Two gateways' accounting passes on one PostgreSQL database against one alone, in a Release
# build. Needs $QM_TEST_PG, a connection string to a test cluster (scripts/pg-test-cluster.sh
# starts one). Usage: bench/shared_accounting/run.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
src=${QM_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${1:-$src/build/bench-release}
[ -n "${QM_TEST_PG:-}" ] || { echo "set QM_TEST_PG (scripts/pg-test-cluster.sh start DIR PORT)" >&2; exit 2; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_MODULES="platform;db;netfence;gateway;bench" -DQM_BUILD_TESTS=ON -DQM_BUILD_GUI=OFF \
  -DQM_NETFENCE_ENFORCE=OFF >/dev/null
cmake --build "$build" -j2 --target shared_accounting_bench
QM_SOURCE_DIR=$src "$build/bench/shared_accounting/shared_accounting_bench" "${@:2}"
