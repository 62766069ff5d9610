#!/usr/bin/env bash
# Saves the group sheet (a Corporate and a Provider group) and the Account dialogs of users and
# groups with credits of every kind, their "Update an account", "Add credit" and "Rate" dialogs,
# as PNG files drawn on a private Xvfb display over a demonstration database
# (accounts-demo-db.py), with a second currency in use (Euro at 0.9215 to one base unit).
# Usage: accounts-shots.sh CONSOLE_GROUPS_UI_TESTS OUT_DIR [DISPLAY_NUMBER]
# Needs Xvfb and python3.
set -euo pipefail
bin=${1:?usage: accounts-shots.sh CONSOLE_GROUPS_UI_TESTS OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: accounts-shots.sh CONSOLE_GROUPS_UI_TESTS OUT_DIR [DISPLAY_NUMBER]}
num=${3:-73}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/accounts-shots-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$here/accounts-demo-db.py" "$work/accounts.db" >/dev/null
cat >"$work/quellmark.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network]
"curuse"="2"
"currencyname"="Euro"
"currencysymbol"="EUR"
"currencyrate"="0.9215"

[HKEY_LOCAL_MACHINE\Software\Quellmark\Network\Price]
"trafprice"="0.015"
REG

Xvfb ":$num" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$num" ] && break
  sleep 0.1
done
mkdir -p "$work/etc"
DISPLAY=":$num" QT_QPA_PLATFORM=xcb QUELLMARK_ETC="$work/etc" QM_SHOT_DIR="$out" \
  QM_SHOT_DB="$work/accounts.db" QM_SHOT_SETTINGS="$work/quellmark.reg" \
  "$bin" --gtest_filter='AccountShots.*' >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
ls "$out"
