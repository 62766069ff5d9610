#!/usr/bin/env bash
# Saves the login manager, every page of Options and of the setup wizard, and their small dialogs
# as PNG files, drawn on a private Xvfb display over a demonstration database and settings.
# Usage: config-windows-shots.sh CONSOLE_CONFIG_UI_TESTS OUT_DIR
# Needs xvfb (xvfb-run) and python3.
set -euo pipefail
bin=${1:?usage: config-windows-shots.sh CONSOLE_CONFIG_UI_TESTS OUT_DIR}
out=${2:?usage: config-windows-shots.sh CONSOLE_CONFIG_UI_TESTS OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/config-shots-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$here/demo-db.py" "$work/demo.db" 120 >/dev/null
python3 - "$work/demo.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
first = [r[0] for r in db.execute("SELECT user_id FROM users ORDER BY user_id LIMIT 3")]
first += [0] * (3 - len(first))
db.executemany(
    "INSERT OR IGNORE INTO logins (login, userid, virtual, limitpc, limitpcmode, limitip, limitmac,"
    " allowstats, pwd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '')",
    [("anna", first[0], 0, 1, 0, "192.168.10.21", "", 1),
     ("director", first[1], 0, 1, 1, "", "00A0C9140C2B", 1),
     ("reception", first[2], 0, 0, 0, "", "", 0),
     ("visitor", 0, 1, 0, 0, "", "", 1)])
for name, mon, ports in [("HTTP", 1, [80, 8080]), ("HTTPS", 1, [443]), ("FTP", 0, [20, 21]),
                         ("SMTP", 1, [25, 587]), ("POP3", 0, [110])]:
    db.execute("INSERT OR IGNORE INTO protocols (proto_name, mon) VALUES (?, ?)", (name, mon))
    pid = db.execute("SELECT id FROM protocols WHERE proto_name = ?", (name,)).fetchone()[0]
    db.executemany("INSERT INTO ports (proto_id, port_number) VALUES (?, ?)",
                   [(pid, p) for p in ports])
db.commit()
PY

cat >"$work/quellmark.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network]
"timer"="60"
"NIC"="lan0"
"IdentMode"="0"
"ControlMAC"="1"
"AuthPort"="8080"
"AuthReqNew"="1"
"monitorprotmode"="2"
"curuse"="2"
"currencyname"="Euro"
"currencysymbol"="EUR"
"currencyrate"="0.9215"

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network\DefProfile]
"Mode"="5"
"TrafficLimit"="2048"
"TimeLimit"="40"
"AccPeriod"="2"
"Blocked"="0"

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network\localip]
"net0"=hex:00,0a,a8,c0
"mask0"=hex:00,ff,ff,ff
"net1"=hex:00,00,10,ac
"mask1"=hex:00,00,ff,ff
"rangenum"="2"
"exclude0"=hex:01,0a,a8,c0
"exclude1"=hex:fe,0a,a8,c0

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network\Price]
"trafprice"="0.015"
REG

mkdir -p "$work/etc"
QUELLMARK_ETC="$work/etc" QT_QPA_PLATFORM=xcb QM_SHOT_DIR="$out" QM_SHOT_DB="$work/demo.db" \
  QM_SHOT_SETTINGS="$work/quellmark.reg" \
  xvfb-run -a -s "-screen 0 1280x900x24" "$bin" --gtest_filter='ConfigShots.*' >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; exit 1; }
ls "$out"
