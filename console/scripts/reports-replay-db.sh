#!/usr/bin/env bash
# Makes a database the way a gateway fills it: the gateway of the build tree replays a generated
# capture of a small office (24 stations opening sites and downloading), registers the stations
# and writes their counters and site visits; then the credits an administrator would have given.
# The gateway runs in a network namespace that holds only loopback, so its name look-ups of the
# stations leave nothing on the network.
# Usage: reports-replay-db.sh BUILD_DIR DB_FILE   (as root; needs python3, sqlite3, iproute2)
set -euo pipefail
build=$(cd "${1:?usage: reports-replay-db.sh BUILD_DIR DB_FILE}" && pwd)
db=${2:?usage: reports-replay-db.sh BUILD_DIR DB_FILE}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/reports-replay-XXXXXX)
ns=qmrep$$
cleanup() {
  [ -f "$work/run/quellmarksvc.pid" ] && kill "$(cut -d' ' -f1 "$work/run/quellmarksvc.pid")" 2>/dev/null || true
  sleep 1
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/office.pcap" <<'PY'
import random, struct, sys
rnd = random.Random(17)
GW = bytes.fromhex("0200000000fe")
SITES = [("www.example.com", "93.184.216.34"), ("news.bbc.co.uk", "151.101.0.81"),
         ("www.wikipedia.org", "185.15.59.224"), ("github.com", "140.82.121.4"),
         ("www.heise.de", "193.99.144.85"), ("www.openstreetmap.org", "130.117.76.9"),
         ("static.cdn.a-very-long-content-delivery-network.example.net", "203.0.113.200")]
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
    for host, server in rnd.sample(SITES, rnd.randint(1, 5)):
        port = 40000 + len(frames) % 20000
        frames.append(frame(mac, GW, addr, server, port, 80,
                            ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()))
        for _ in range(rnd.randint(20, 3000)):
            frames.append(frame(GW, mac, server, addr, 80, port, bytes(1460)))
        for _ in range(rnd.randint(1, 200)):
            frames.append(frame(mac, GW, addr, server, port, 80, bytes(600)))
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n, fr in enumerate(frames):
        f.write(struct.pack("<IIII", 1700000000 + n // 1000, n % 1000, len(fr), len(fr)) + fr)
PY

rm -f "$db"
"$here/demo-db.py" "$db" 0 >/dev/null
mkdir -p "$work/run" "$work/etc"
export QUELLMARK_SETTINGS="$work/quellmark.reg" QUELLMARK_ETC="$work/etc" QUELLMARK_RUN_DIR="$work/run"
cat >"$QUELLMARK_SETTINGS" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]
"bill dsn"="Driver=SQLite3;Database=$db;Timeout=10000"
"NIC"="file:$work/office.pcap"
"Enforcement"="0"
"ControlSocket"="$work/run/control.sock"
"ControlAllow"="$(id -u)"
"timer"="2"
REG
"$build/platform/tools/qmreg" --file "$QUELLMARK_SETTINGS" set localip net0 10.0.0.0 --ip
"$build/platform/tools/qmreg" --file "$QUELLMARK_SETTINGS" set localip mask0 255.255.255.0 --ip
ip netns add "$ns"
sql() { sqlite3 -cmd ".timeout 10000" "$db" "$@"; }
gateway() { ip netns exec "$ns" "$build/gateway/engine/quellmarksvc" >>"$work/gateway.log" 2>&1 & }
stop_gateway() {
  local pid
  pid=$(cut -d' ' -f1 "$work/run/quellmarksvc.pid")
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
# The first replay registers the stations (a new station is counted from its registration on);
# the second, after a restart, counts the traffic of the registered users and their sites.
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
stop_gateway

# What an administrator did besides: groups, modes, and credits of each kind.
sql <<'SQL'
UPDATE users SET group_id = (SELECT min(group_id) FROM groups WHERE group_id <> 80)
  WHERE ip_addr IN ('10.0.0.21', '10.0.0.22', '10.0.0.23');
UPDATE users SET mode = 1 WHERE ip_addr IN ('10.0.0.21', '10.0.0.22');
UPDATE users SET mode = 4 WHERE ip_addr IN ('10.0.0.26', '10.0.0.27');
UPDATE users SET mode = 2 WHERE ip_addr IN ('10.0.0.30', '10.0.0.31');
INSERT INTO billing (mode, object_id, data, usage) SELECT 1, user_id, 1000, 120.5 FROM users
  WHERE ip_addr IN ('10.0.0.21', '10.0.0.22');
INSERT INTO billing (mode, object_id, data, usage) SELECT 4, user_id, 10, 2.25 FROM users
  WHERE ip_addr IN ('10.0.0.26', '10.0.0.27');
INSERT INTO billing (mode, object_id, moneydata, moneyusage, currencydata, unlimited, expiredday)
  SELECT 2, user_id, 20, 3.4, 1, 0, strftime('%Y.%m.%d', 'now', '+30 days') FROM users
  WHERE ip_addr IN ('10.0.0.30', '10.0.0.31');
INSERT INTO billing (mode, object_id, unlimited) SELECT 2, user_id, 1 FROM users
  WHERE ip_addr = '10.0.0.31';
SQL
echo "$db: $(sql 'SELECT count(*) FROM users') users, $(sql 'SELECT round(sum(data), 1) FROM traffic_use WHERE period = 0') Mb, $(sql 'SELECT count(*) FROM time_use WHERE period = 0') time rows, $(sql 'SELECT count(*) FROM siteaccess') site visits"
