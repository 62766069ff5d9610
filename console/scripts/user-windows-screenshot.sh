#!/usr/bin/env bash
# Screenshots of the console's user windows with real data: the gateway of the build tree replays
# a generated capture of a small office (stations browsing, downloading), registers its stations
# and writes their counters and site visits; then the console, connected to it, opens the User
# properties sheet page by page, User statistics, Change group with its Add group, Access
# properties for multiple users, Unmonitored users, Add group and the questions of Do not monitor
# and Remove (answered No).
# The gateway runs in a network namespace of its own that holds only loopback, so its name
# look-ups of the stations leave nothing on the network.
# Usage: user-windows-screenshot.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]   (as root)
# Needs xvfb, imagemagick (import), xdotool, sqlite3, python3 and iproute2.
set -euo pipefail
build=${1:?usage: user-windows-screenshot.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: user-windows-screenshot.sh BUILD_DIR OUT_DIR [DISPLAY_NUMBER]}
num=${3:-95}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/console-users-shot-XXXXXX)
ns=qmshot$$
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -f "$work/run/quellmarksvc.pid" ] && kill "$(cut -d' ' -f1 "$work/run/quellmarksvc.pid")" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  sleep 1
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- The capture: 24 stations of 10.0.0.0/24 opening sites and downloading. ----
python3 - "$work/office.pcap" <<'PY'
import random, struct, sys
rnd = random.Random(14)
GW = bytes.fromhex("0200000000fe")
SITES = [("www.example.com", "93.184.216.34"), ("news.bbc.co.uk", "151.101.0.81"),
         ("www.wikipedia.org", "185.15.59.224"), ("github.com", "140.82.121.4"),
         ("www.heise.de", "193.99.144.85"), ("www.openstreetmap.org", "130.117.76.9")]
frames = []
def ip(a): return bytes(int(x) for x in a.split("."))
def frame(src_mac, dst_mac, src, dst, sport, dport, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, 1, 1, 5 << 4, 0x18, 65535, 0, 0) + payload
    hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 1, 0x4000, 64, 6, 0, ip(src), ip(dst))
    s = sum(struct.unpack("!10H", hdr))
    s = (s & 0xFFFF) + (s >> 16); s = (s & 0xFFFF) + (s >> 16)
    hdr = hdr[:10] + struct.pack("!H", ~s & 0xFFFF) + hdr[12:]
    return dst_mac + src_mac + b"\x08\x00" + hdr + tcp
for i in range(1, 25):
    mac = bytes.fromhex("0200000000%02x" % i)
    addr = "10.0.0.%d" % (20 + i)
    for host, server in rnd.sample(SITES, rnd.randint(1, 4)):
        port = 40000 + len(frames) % 20000
        frames.append(frame(mac, GW, addr, server, port, 80,
                            ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()))
        for _ in range(rnd.randint(20, 2500)):
            frames.append(frame(GW, mac, server, addr, 80, port, bytes(1460)))
        frames.append(frame(mac, GW, addr, server, port, 80, bytes(200)))
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n, fr in enumerate(frames):
        f.write(struct.pack("<IIII", 1700000000 + n // 1000, n % 1000, len(fr), len(fr)) + fr)
PY

# ---- Database, settings, the gateway. ----
"$here/demo-db.py" "$work/bill.db" 0 >/dev/null
mkdir -p "$work/run" "$work/etc"
export QUELLMARK_SETTINGS="$work/quellmark.reg" QUELLMARK_ETC="$work/etc" QUELLMARK_RUN_DIR="$work/run"
cat >"$QUELLMARK_SETTINGS" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]
"bill dsn"="Driver=SQLite3;Database=$work/bill.db;Timeout=10000"
"NIC"="file:$work/office.pcap"
"Enforcement"="0"
"ControlSocket"="$work/run/control.sock"
"ControlAllow"="$(id -u)"
"timer"="2"
REG
"$build/platform/tools/qmreg" --file "$QUELLMARK_SETTINGS" set localip net0 10.0.0.0 --ip
"$build/platform/tools/qmreg" --file "$QUELLMARK_SETTINGS" set localip mask0 255.255.255.0 --ip
ip netns add "$ns"
sql() { sqlite3 -cmd ".timeout 10000" "$work/bill.db" "$@"; }
gateway() { ip netns exec "$ns" "$build/gateway/engine/quellmarksvc" >>"$work/gateway.log" 2>&1 & }
stop_gateway() {
  local pid
  pid=$(cut -d' ' -f1 "$work/run/quellmarksvc.pid")
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
# The first replay registers the stations (a new station is counted from its registration on);
# the second, after a restart, counts the same traffic for the registered users and their sites.
gateway
for _ in $(seq 150); do
  [ "$(sql 'SELECT count(*) FROM users')" -ge 24 ] && break
  sleep 0.2
done
stop_gateway
gateway
for _ in $(seq 150); do
  [ "$(sql 'SELECT count(*) FROM siteaccess')" -gt 0 ] && break
  sleep 0.2
done
sleep 3
echo "registered: $(sql 'SELECT count(*) FROM users') users, $(sql 'SELECT round(sum(data), 1) FROM traffic_use') Mb, $(sql 'SELECT count(*) FROM siteaccess') site visits"

# What an administrator set up before: groups, limits, credits, rules, protocols.
sql <<'SQL'
UPDATE users SET group_id = 83, fullname = 'Seat 1', descrip = 'By the window' WHERE ip_addr = '10.0.0.21';
UPDATE users SET mode = 1, trafperiod = 2, traflim = 500, timeaccess = 1, portaccess = 1
  WHERE ip_addr = '10.0.0.21';
UPDATE users SET mode = 5, trafperiod = 1, timeperiod = 1, traflim = 100, timelim = 4, group_id = 86
  WHERE ip_addr IN ('10.0.0.22', '10.0.0.23');
UPDATE users SET mode = 2, own_price = 1, trafprice = 0.35, group_id = 83 WHERE ip_addr = '10.0.0.24';
UPDATE users SET blocked = 1, blockreason = 3 WHERE ip_addr = '10.0.0.25';
UPDATE users SET monitored = 0 WHERE ip_addr IN ('10.0.0.43', '10.0.0.44');
INSERT INTO traffic_use (user_id, period, data) SELECT user_id, 2, 212.5 FROM users WHERE ip_addr = '10.0.0.21';
INSERT INTO billing (mode, object_id, trafid, data, usage)
  SELECT 1, user_id, traf_id, 100, 12.25 FROM traffic_use WHERE period = 2;
INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id)
  SELECT d, '12:00:00', '13:00:00', user_id FROM users, (SELECT 1 AS d UNION SELECT 3 UNION SELECT 5)
  WHERE ip_addr = '10.0.0.21';
INSERT INTO protocols (proto_name, mon) VALUES ('FTP', 1), ('Telnet', 1), ('SMTP', 1), ('IRC', 0);
INSERT INTO ports (proto_id, port_number) SELECT id, 21 FROM protocols WHERE proto_name = 'FTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 23 FROM protocols WHERE proto_name = 'Telnet';
INSERT INTO ports (proto_id, port_number) SELECT id, 25 FROM protocols WHERE proto_name = 'SMTP';
INSERT INTO ports (proto_id, port_number) SELECT id, 6667 FROM protocols WHERE proto_name = 'IRC';
INSERT INTO port_blocked (user_id, port_id) SELECT user_id, port_id FROM users, ports
  WHERE ip_addr = '10.0.0.21' AND port_number IN (23, 6667);
INSERT INTO logins (login, userid) SELECT 'seat1', user_id FROM users WHERE ip_addr = '10.0.0.21';
SQL

# ---- The console. ----
Xvfb ":$num" -screen 0 1280x860x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
"$build/console/administrator" --nosplash >"$work/app.log" 2>&1 &
app_pid=$!
win=
for _ in $(seq 100); do
  win=$(xdotool search --name "^Quellmark Administrator$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.1
done
sleep 1.5
shot() { sleep "${2:-0.6}"; import -window root "$out/$1.png"; }
# Without a window manager the keys go to the window under the pointer.
point() { xdotool mousemove --window "$1" "$2" "$3"; }
wait_for() {
  local w=
  for _ in $(seq 50); do
    w=$(xdotool search --name "$1" 2>/dev/null | tail -n 1) && [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}
close() { xdotool key Escape; sleep 0.4; }
shot main

# Rows of the user list, sorted by user name (the gateway named the stations by their address).
row() { echo $((85 + 18 * $1)); }
open_sheet() {  # row
  point "$win" 80 "$(row "$1")"
  xdotool click 1
  xdotool key Return
  sheet=$(wait_for "^User properties$")
  point "$sheet" 200 200
}
# Places inside the sheet (its pages share one layout).
at() { point "$sheet" "$1" "$2"; xdotool click 1; }

# The seat set up with a monthly limit, a credit, time ranges, blocked protocols and a login.
open_sheet 0
shot sheet-general
at 422 270
wait_for "^Change IP Address$" >/dev/null
xdotool type 10; xdotool key Tab; xdotool type 0; xdotool key Tab; xdotool type 0
shot change-ip
xdotool key Return   # the last field is empty: refused
shot change-ip-refused
xdotool key Return
close
at 422 298
wait_for "^Change MAC address$" >/dev/null
xdotool type 0200000000AA
shot change-mac
xdotool key Return
sleep 0.3
point "$sheet" 200 200
shot sheet-general-changed
for page in access limits; do
  xdotool key ctrl+Tab
  shot "sheet-$page" 0.5
done
at 384 85
wait_for "^Accounting period$" >/dev/null
shot accounting-period
close
at 384 113
wait_for "^Limit$" >/dev/null
shot limit
close
point "$sheet" 200 200
xdotool key ctrl+Tab
shot sheet-time 0.5
at 381 111
wait_for "^Add time range$" >/dev/null
shot add-time-range
close
point "$sheet" 200 200
xdotool key ctrl+Tab
shot sheet-protocols 0.5
close

# The provider: the Rates; the station blocked by the administrator: its Access page.
open_sheet 3
xdotool key ctrl+Tab ctrl+Tab
shot provider-limits 0.5
at 384 210
wait_for "^Rate$" >/dev/null
shot rate
close
close
open_sheet 4
xdotool key ctrl+Tab
shot blocked-access 0.5
close

# The single-user context menu, then Statistics (Account stands disabled).
point "$win" 80 "$(row 0)"
xdotool click 1 click 3
shot context-menu 0.5
xdotool key Down Down Return
wait_for "^User statistics$" >/dev/null
shot user-statistics
close

# Change group of the context menu, with its Add group.
point "$win" 80 "$(row 0)"
xdotool click 3
sleep 0.3
xdotool key Down Down Down Return
dlg=$(wait_for "^Change group$")
shot change-group
eval "$(xdotool getwindowgeometry --shell "$dlg")"
point "$dlg" $((WIDTH - 55)) 90
xdotool click 1
wait_for "^Add group$" >/dev/null
xdotool type "Reading room"
shot change-group-add
close
close

# Several users: their context menu and Set mode/limits.
point "$win" 80 "$(row 5)"
xdotool click 1
point "$win" 80 "$(row 8)"
xdotool keydown shift click 1 keyup shift
xdotool click 3
shot context-menu-several 0.5
xdotool key Down Down Return
dlg=$(wait_for "^Access properties for multiple users$")
point "$dlg" 100 60
shot multi-access
xdotool key Down  # Corporate
sleep 0.2
xdotool key Tab space
shot multi-access-corporate
close

# Do not monitor and Remove: the questions, answered No.
point "$win" 80 "$(row 6)"
xdotool click 1 click 3
sleep 0.3
xdotool key Down Down Down Down Return
shot do-not-monitor-question
xdotool key n
sleep 0.4
point "$win" 80 "$(row 6)"
xdotool click 1
xdotool key Delete
shot remove-question
xdotool key n
sleep 0.4

# Configure > Unmonitored, then User > Add group (the first item enabled without a selection).
point "$win" 158 8
xdotool click 1
sleep 0.3
xdotool key Down Return
wait_for "^Unmonitored users$" >/dev/null
shot unmonitored
close
point "$win" 101 8
xdotool click 1
sleep 0.3
shot user-menu 0.2
xdotool key Down Return
wait_for "^Add group$" >/dev/null
xdotool type "Library"
shot add-group
xdotool key Return   # the name exists
shot add-group-refused
xdotool key Return
close
shot main-after 0.3
echo "screenshots in $out"
