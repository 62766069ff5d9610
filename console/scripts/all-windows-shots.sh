#!/usr/bin/env bash
# Pictures of every window and dialog of the console, and of Siteview, with demonstration data, for
# looking at the whole set as an administrator would; one overview sheet per folder besides.
#   console/   the main window, its menus and context menus, the service dialogs, the user
#              windows, statistics, small group dialogs, message boxes, the help window
#              (console_window_shots over demo-db.py and a few set-up users)
#   config/    Options page by page, the login manager, the setup wizard and their small dialogs
#              (config-windows-shots.sh)
#   groups/    the group sheet and the account dialogs (console_groups_ui_tests)
#   accounts/  the account dialogs with credits of every kind, in a second currency
#              (accounts-shots.sh)
#   reports/   the Reports and Purge dialogs and three report windows (report_screens)
#   siteview/  Siteview before and after finding a user (viewer/scripts/screenshot.sh)
#   live/      with the gateway built: the connect and service dialogs starting and stopping the
#              real gateway, and the gateway tip of the status bar (screenshot.sh,
#              gateway-tip-shots.sh)
# Usage: all-windows-shots.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]
# Builds what it runs. Needs xvfb, imagemagick (import, montage), xdotool, sqlite3 and python3.
set -euo pipefail
build=${1:?usage: all-windows-shots.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: all-windows-shots.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]}
num=${3:-72}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/all-windows-XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" -j2 --target console_window_shots console_config_ui_tests \
  console_groups_ui_tests report_screens Siteview >/dev/null

# ---- Demonstration data: a few hundred users, and three of them set up to show every field. ----
"$here/demo-db.py" "$work/demo.db" 300 >/dev/null
sqlite3 "$work/demo.db" <<'SQL'
UPDATE users SET username = 'OFFICE\anna.schmidt', fullname = 'Anna Schmidt',
  descrip = 'Seat by the window', group_id = 81, mode = 5, trafperiod = 2, timeperiod = 2,
  traflim = 2048, timelim = 40, blocked = 0, blockreason = 0, timeaccess = 1, timeblocked = 0,
  portaccess = 1, authreq = 1, monitored = 1 WHERE user_id = 1;
UPDATE users SET mode = 2, own_price = 1, trafprice = 0.35, blocked = 0, blockreason = 0,
  monitored = 1 WHERE user_id = 2;
UPDATE users SET blocked = 1, blockreason = 3, mode = 1, monitored = 1 WHERE user_id = 3;
UPDATE groups SET mode = 1, trafperiod = 2, traflim = 10240 WHERE group_id = 81;
INSERT INTO traffic_use (user_id, period, data, senddata) VALUES (1, 0, 312.75, 41.5),
  (1, 2, 1290.5, 0), (2, 0, 88.25, 9.75);
INSERT INTO traffic_use (user_id, period, "current_time", data, senddata)
  VALUES (1, 0, date('now', 'localtime', '-1 day'), 977.75, 120.25);
INSERT INTO time_use (user_id, period, data) VALUES (1, 0, 3.5), (1, 2, 27.25);
INSERT INTO billing (mode, object_id, trafid, data, usage)
  SELECT 1, 1, traf_id, 512, 130.5 FROM traffic_use WHERE user_id = 1 AND period = 2;
INSERT INTO billing (mode, object_id, data, usage, closed) VALUES (4, 1, 10, 10, 1);
INSERT INTO billing (mode, object_id, moneydata, moneyusage, unlimited, currencydata)
  VALUES (2, 2, 150, 42.5, 1, 1);
INSERT INTO billing (mode, object_id, data, usage, unlimited, expiredday, currencydata)
  VALUES (2, 2, 2048, 310.25, 0, strftime('%Y.%m.%d', 'now', '+30 days'), 1);
INSERT INTO protocols (proto_name, mon) VALUES ('HTTP', 1), ('HTTPS', 1), ('FTP', 1), ('SMTP', 0),
  ('IRC', 0), ('BitTorrent', 0);
INSERT INTO ports (proto_id, port_number) SELECT id, 80 FROM protocols WHERE proto_name = 'HTTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 8080 FROM protocols WHERE proto_name = 'HTTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 443 FROM protocols WHERE proto_name = 'HTTPS';
INSERT INTO ports (proto_id, port_number) SELECT id, 21 FROM protocols WHERE proto_name = 'FTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 25 FROM protocols WHERE proto_name = 'SMTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 6667 FROM protocols WHERE proto_name = 'IRC';
INSERT INTO ports (proto_id, port_number) SELECT id, 6881 FROM protocols WHERE proto_name = 'BitTorrent';
INSERT INTO port_blocked (user_id, port_id) SELECT 1, port_id FROM ports WHERE port_number IN (6667, 6881);
INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES
  (1, '12:00:00', '13:00:00', 1), (3, '12:00:00', '13:00:00', 1), (5, '16:30:00', '23:59:59', 1);
INSERT INTO logins (login, userid, allowstats) VALUES ('anna', 1, 1);
SQL
cat >"$work/quellmark.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]
"bill dsn"="Driver=SQLite3;Database=$work/demo.db"
"timer"="60"
"NIC"="lan0"
"curuse"="2"
"currencyname"="Euro"
"currencysymbol"="EUR"
"currencyrate"="0.9215"

[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network\\Price]
"trafprice"="0.015"
REG

# ---- The runs that bring their own display. ----
"$here/config-windows-shots.sh" "$build/console/tests/console_config_ui_tests" "$out/config" >/dev/null
"$here/accounts-shots.sh" "$build/console/tests/console_groups_ui_tests" "$out/accounts" "$num" \
  >/dev/null
"$top/viewer/scripts/screenshot.sh" "$build/viewer/Siteview" "$out/siteview" "$num" >/dev/null
gateway="$build/gateway/engine/quellmarksvc"
if [ -x "$gateway" ]; then
  "$here/screenshot.sh" "$build/console/administrator" "$out/live" "$num" >/dev/null
  "$here/gateway-tip-shots.sh" "$build/console/administrator" "$out/live" "$num" >/dev/null
else
  echo "no $gateway: the live service sequences are left out" >&2
fi

# ---- The runs on this script's display. ----
Xvfb ":$num" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
mkdir -p "$out/console" "$out/groups" "$out/reports" "$work/etc"
export QUELLMARK_ETC="$work/etc"
QM_SHOT_DIR="$out/console" QM_SHOT_DB="$work/demo.db" QM_SHOT_SETTINGS="$work/quellmark.reg" \
  "$build/console/tests/console_window_shots" --gtest_filter='WindowShots.*' >"$work/console.log" 2>&1 ||
  { cat "$work/console.log"; exit 1; }
QM_SHOT_DIR="$out/groups" "$build/console/tests/console_groups_ui_tests" \
  --gtest_filter='*Screenshots*' >"$work/groups.log" 2>&1 || { cat "$work/groups.log"; exit 1; }
"$here/reports-demo-db.py" "$work/reports.db" >/dev/null
QUELLMARK_SETTINGS="$work/quellmark.reg" "$build/console/report/report_screens" \
  "Driver=SQLite3;Database=$work/reports.db" "$out/reports" >/dev/null

# ---- One overview sheet per folder. ----
for dir in "$out"/*/; do
  name=$(basename "$dir")
  montage -label '%t' -pointsize 11 -geometry '360x300>+6+6' -tile 5x -background '#d8d8d8' \
    "$dir"*.png "$out/overview-$name.png" 2>/dev/null || true
done
ls "$out"
