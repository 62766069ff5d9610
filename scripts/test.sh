#!/usr/bin/env bash
# Sets up everything the tests need and runs every test: an optimised build with warnings as
# errors, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, then
# every fuzz target for a few seconds (fuzz/run.sh). The database suites run against SQLite and
# against a throw-away PostgreSQL cluster on loopback.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
# Compiler results are shared between checkouts of the tree wherever they lie (a CI clone reuses
# what a developer's build of the same sources left in the cache).
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true

"$here/scripts/install-deps.sh"

work=$(mktemp -d /tmp/qm-test-XXXXXX)
chmod 0755 "$work"
cleanup() {
  "$here/scripts/pg-test-cluster.sh" stop "$work/pg" || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${QM_TEST_PG:-}" ]; then
  QM_TEST_PG=$("$here/scripts/pg-test-cluster.sh" start "$work/pg" "${QM_TEST_PG_PORT:-55433}")
fi
export QM_TEST_PG
export QT_QPA_PLATFORM=offscreen
export QUELLMARK_EVENTLOG_FILE="$work/events.log"

status=0
for preset in ci asan; do
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== test: $preset"
  extra=()
  # Benchmarks and whole-system runs measure speed; under the sanitizers they only cost time.
  [ "$preset" = asan ] && extra=(-LE "e2e|bench")
  ctest --preset "$preset" -j 2 --timeout 600 "${extra[@]}" || status=1
done
# The parsers of outside input, each fuzzed for a short while on its corpus (clang).
echo "=== fuzz"
"$here/fuzz/run.sh" 10 || status=1
exit $status
