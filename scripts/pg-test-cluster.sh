#!/usr/bin/env bash
# Starts a throw-away PostgreSQL cluster on loopback for the tests and loads the schema into the
# template database "qm_template". Prints the connection string for $QM_TEST_PG.
# Usage: pg-test-cluster.sh start DIR [PORT] | stop DIR
set -euo pipefail
cmd=${1:-}
dir=${2:-}
port=${3:-55432}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }
[ -n "$dir" ] || { echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2; }

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$cmd" in
start)
  mkdir -p "$dir"
  [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
  if [ ! -f "$dir/PG_VERSION" ]; then
    as_pg "$bin/initdb" -D "$dir" -U postgres -A trust --no-sync -E UTF8 >/dev/null
  fi
  if ! as_pg "$bin/pg_ctl" -D "$dir" status >/dev/null 2>&1; then
    as_pg "$bin/pg_ctl" -D "$dir" -l "$dir/server.log" -w \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
      start >/dev/null
  fi
  psql=(psql -h 127.0.0.1 -p "$port" -U postgres -v ON_ERROR_STOP=1 -q)
  "${psql[@]}" -d postgres -c "DROP DATABASE IF EXISTS qm_template" >/dev/null
  "${psql[@]}" -d postgres -c "CREATE DATABASE qm_template" >/dev/null
  "${psql[@]}" -d qm_template -f "$here/schema/postgresql.sql" >/dev/null
  echo "Driver=PostgreSQL ANSI;Servername=127.0.0.1;Port=$port;Username=postgres;Database=postgres"
  ;;
stop)
  as_pg "$bin/pg_ctl" -D "$dir" -m fast stop >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: $0 start|stop DIR [PORT]" >&2
  exit 2
  ;;
esac
