#!/usr/bin/env bash
# Creates the embedded database and the ODBC data source "bill", and writes the settings a fresh
# gateway needs. Values an administrator already set are kept, and so is a data source "bill" that
# names another database (a shared PostgreSQL server): then no embedded database is made. Run
# again (an upgrade), it loads the schema into the existing database, which adds what a newer
# version brings and leaves every row alone.
# The package's postinst runs it too, installed as /usr/libexec/quellmark/setup-db.
# Environment: QM_ETC (default /etc/quellmark), QM_VAR (default /var/lib/quellmark),
#              QM_SCHEMA_DIR (default: schema/ of this tree), QM_QMREG (the settings tool;
#              default: the build's, else qmreg on the PATH), QM_INSTALL_PATH (the "path"
#              setting; default: portal/ of this tree), QM_BUILD_PRESET (default release).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
etc=${QM_ETC:-/etc/quellmark}
var=${QM_VAR:-/var/lib/quellmark}
preset=${QM_BUILD_PRESET:-release}
schema=${QM_SCHEMA_DIR:-$here/schema}/sqlite.sql
install_path=${QM_INSTALL_PATH:-$here/portal}
db="$var/bill.db"

qmreg=${QM_QMREG:-$here/build/$preset/platform/tools/qmreg}
[ -x "$qmreg" ] || qmreg=$(command -v qmreg || true)
if [ -z "$qmreg" ]; then
  echo "setup-db: the settings tool qmreg is not built" >&2
  exit 1
fi

mkdir -p "$etc" "$var"
# The console's administrators and the portal call the gateway as members of this group, and the
# console opens the embedded database as one of them: the folder (where SQLite keeps its journal
# files) and the file are the group's.
getent group quellmark >/dev/null || groupadd --system quellmark
chmod 0755 "$etc"
chgrp quellmark "$var"
chmod 2770 "$var"

# "bill" as it stands: missing, the embedded database, or another one.
dsn_db=
have_dsn=0
if dsn=$(odbcinst -q -s -l -n bill 2>/dev/null); then
  have_dsn=1
  dsn_db=$(printf '%s\n' "$dsn" | sed -n 's/^Database[[:space:]]*=[[:space:]]*//p' | head -n 1)
fi
embedded=0
if [ "$have_dsn" = 0 ] || [ "$dsn_db" = "$db" ]; then
  embedded=1
  sqlite3 "$db" <"$schema" >/dev/null
  chgrp quellmark "$db"
  chmod 0660 "$db"
fi
if [ "$have_dsn" = 0 ]; then
  # The data source, in the system's ODBC files: every program finds "bill" without extra setup.
  tmp=$(mktemp)
  cat >"$tmp" <<INI
[bill]
Description=Quellmark shared database
Driver=SQLite3
Database=$db
Timeout=10000
INI
  odbcinst -i -s -l -f "$tmp" >/dev/null
  rm -f "$tmp"
fi

export QUELLMARK_SETTINGS="$etc/quellmark.reg"
setdefault() {  # subkey name value: set only when missing
  "$qmreg" get "$1" "$2" >/dev/null 2>&1 || "$qmreg" set "$1" "$2" "$3"
}
# "a.b.c.d/n" -> "network mask", both dotted.
network_of() {
  local IFS=. bits=${1#*/} addr mask
  # shellcheck disable=SC2086
  set -- ${1%/*}
  addr=$((($1 << 24) | ($2 << 16) | ($3 << 8) | $4))
  mask=$(((0xFFFFFFFF << (32 - bits)) & 0xFFFFFFFF))
  ((bits == 0)) && mask=0
  addr=$((addr & mask))
  printf '%d.%d.%d.%d %d.%d.%d.%d\n' $((addr >> 24)) $((addr >> 16 & 255)) $((addr >> 8 & 255)) \
    $((addr & 255)) $((mask >> 24)) $((mask >> 16 & 255)) $((mask >> 8 & 255)) $((mask & 255))
}
setdefault "" "bill dsn" "bill"
setdefault "" "timer" "60"
setdefault "" "identmode" "0"
setdefault "" "AuthPort" "8080"
setdefault "" "path" "$install_path"
setdefault "" "port" "700"
setdefault "" "monitorprotmode" "0"
# The console opens its setup wizard at its first start.
setdefault "" "FirstStart" "1"
# The LAN card: the interface of the default route unless one was chosen, and its network as
# the first local range.
nic=$("$qmreg" get "" "NIC" 2>/dev/null || true)
if [ -z "$nic" ]; then
  nic=$(ip -o -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") print $(i + 1)}' | head -n 1)
  [ -n "$nic" ] && "$qmreg" set "" "NIC" "$nic"
fi
if [ -n "$nic" ] && ! "$qmreg" get "localip" "net0" >/dev/null 2>&1; then
  cidr=$(ip -o -4 addr show dev "$nic" 2>/dev/null | awk '{print $4}' | head -n 1)
  if [ -n "$cidr" ]; then
    net=$(network_of "$cidr")
    "$qmreg" set "localip" "net0" "${net% *}" --ip
    "$qmreg" set "localip" "mask0" "${net#* }" --ip
    "$qmreg" set "localip" "rangenum" "1"
  fi
fi
setdefault "DefProfile" "Mode" "0"
setdefault "DefProfile" "AccPeriod" "1"
chmod 0644 "$QUELLMARK_SETTINGS"

if [ "$embedded" = 1 ]; then
  users=$(sqlite3 "$db" "SELECT count(*) FROM users")
  groups=$(sqlite3 "$db" "SELECT name FROM groups WHERE group_id = 80")
  echo "Quellmark database ready: $db (data source \"bill\"), group 80 \"$groups\", $users users."
else
  echo "Quellmark uses the data source \"bill\" as it stands (${dsn_db:-not an embedded database});" \
    "no embedded database was made."
fi
echo "Settings: $QUELLMARK_SETTINGS"
