#!/usr/bin/env bash
# Creates the embedded database and the ODBC data source "bill", and writes the settings a fresh
# gateway needs. Values an administrator already set are kept.
# Environment: QM_ETC (default /etc/quellmark), QM_VAR (default /var/lib/quellmark),
#              QM_BUILD_PRESET (default release, for the settings tool).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
etc=${QM_ETC:-/etc/quellmark}
var=${QM_VAR:-/var/lib/quellmark}
preset=${QM_BUILD_PRESET:-release}
db="$var/bill.db"

mkdir -p "$etc" "$var"
# The console's administrators and the portal call the gateway as members of this group.
getent group quellmark >/dev/null || groupadd --system quellmark
chmod 0755 "$etc"
chmod 0750 "$var"

sqlite3 "$db" < "$here/schema/sqlite.sql" >/dev/null
chmod 0660 "$db"

# The data source, in the system's ODBC files: every program finds "bill" without extra setup.
tmp=$(mktemp)
cat > "$tmp" <<INI
[bill]
Description=Quellmark shared database
Driver=SQLite3
Database=$db
Timeout=10000
INI
odbcinst -i -s -l -f "$tmp" >/dev/null
rm -f "$tmp"

export QUELLMARK_SETTINGS="$etc/quellmark.reg"
qmreg="$here/build/$preset/platform/tools/qmreg"
[ -x "$qmreg" ] || qmreg=$(command -v qmreg || true)
if [ -z "$qmreg" ]; then
  echo "setup-db: the settings tool qmreg is not built" >&2
  exit 1
fi
setdefault() {  # subkey name value: set only when missing
  "$qmreg" get "$1" "$2" >/dev/null 2>&1 || "$qmreg" set "$1" "$2" "$3"
}
setdefault "" "bill dsn" "bill"
setdefault "" "timer" "60"
setdefault "" "identmode" "0"
setdefault "" "AuthPort" "8080"
setdefault "" "path" "$here/portal"
setdefault "" "monitorprotmode" "0"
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
    net=$(python3 -c "import ipaddress,sys; n=ipaddress.ip_network(sys.argv[1], strict=False); print(n.network_address, n.netmask)" "$cidr")
    "$qmreg" set "localip" "net0" "${net% *}" --ip
    "$qmreg" set "localip" "mask0" "${net#* }" --ip
    "$qmreg" set "localip" "rangenum" "1"
  fi
fi
setdefault "DefProfile" "Mode" "0"
setdefault "DefProfile" "AccPeriod" "1"
chmod 0644 "$QUELLMARK_SETTINGS"

users=$(sqlite3 "$db" "SELECT count(*) FROM users")
groups=$(sqlite3 "$db" "SELECT name FROM groups WHERE group_id = 80")
echo "Quellmark database ready: $db (data source \"bill\"), group 80 \"$groups\", $users users."
echo "Settings: $QUELLMARK_SETTINGS"
