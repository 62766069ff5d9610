#!/usr/bin/env bash
# Builds the Debian packages from this tree (debian/), checks them with lintian, and tries them
# the way an administrator uses them, in a fresh Debian 12 root made with debootstrap: installs
# the gateway package alone (it must not pull in Qt), runs the gateway on a capture file and the
# portal, installs the console and the viewer, upgrades every package to a rebuilt one with a
# higher version (the database, the settings and the data source stay), removes them (the data
# stays) and purges them (nothing of Quellmark is left).
# As root, on Debian 12: needs debootstrap, debhelper, dpkg-dev, lintian, fakeroot, python3,
# iproute2 (scripts/install-deps.sh installs them) and Debian's package archive.
# Environment:
#   QM_DEB_WORK    scratch folder (default build/deb of this tree): the source copy, the packages,
#                  the root and a cached tarball of the bare root
#   QM_DEB_MIRROR  the Debian archive (default: the first Debian URI of /etc/apt/sources.list*)
#   QM_DEB_FRESH=1 make the bare root with debootstrap even when a cached tarball exists
#   QM_DEB_KEEP=1  leave the root in place at the end (to look around with chroot)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${QM_DEB_WORK:-$here/build/deb}
root="$work/root"
ns=qmdeb$$
start=$SECONDS
failures=0
checks=0
pids=()

say() { printf '\n== %s (%ds)\n' "$*" $((SECONDS - start)); }
check() {  # description command...: one check, counted
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok    $what"
  else
    echo "FAIL  $what"
    failures=$((failures + 1))
  fi
}
quiet() { "$@" >/dev/null; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
sql() { in_root sqlite3 -cmd ".timeout 10000" /var/lib/quellmark/bill.db "$@"; }
setting() { in_root qmreg get "$@" 2>/dev/null; }

unmount_root() {
  local m
  for m in proc dev/pts; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  return 0
}
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  unmount_root
  if [ "${QM_DEB_KEEP:-0}" != 1 ] && [ -d "$root" ]; then
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
      echo "deb-test: $root still has mounts; left in place" >&2
    else
      rm -rf "$root"
    fi
  fi
}
trap cleanup EXIT

mirror=${QM_DEB_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(grep -hoE 'https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 | tr -d ' ' || true)
  mirror=${mirror:-http://deb.debian.org/debian}
fi
mirror=${mirror%/}

# ---------------------------------------------------------------------------------------------
say "Building the packages"
# A copy of the tree's files (tracked and new, not the build folders): the build writes beside
# its source folder. The path stays the same from run to run so that ccache finds its results.
export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$work} CCACHE_NOHASHDIR=true
export DEB_BUILD_OPTIONS="parallel=${QM_DEB_JOBS:-2}"
export DEBEMAIL="Quellmark maintainers <maintainers@users.noreply.c-seed-78c3eaf9.example>"
logs="$work/logs"
mkdir -p "$work"
rm -rf "$work/src" "$work/v1" "$work/v2" "$logs"
mkdir -p "$work/src" "$work/v1" "$work/v2" "$logs"
(cd "$here" && git ls-files -co --exclude-standard -z | grep -zv '^build' |
  tar -c --null -T - -f -) | tar -x -C "$work/src"
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
build() {  # destination folder
  (cd "$work/src" && nice -n 10 dpkg-buildpackage -us -uc -b "${@:2}") >"$1/build.log" 2>&1 || {
    tail -n 40 "$1/build.log"
    echo "deb-test: the package build failed (log: $1/build.log)" >&2
    exit 1
  }
  mv "$work"/quellmark*_"$(cd "$work/src" && dpkg-parsechangelog -S Version)"_* "$1/"
}
build "$work/v1"
ls -l "$work/v1"/*.deb

say "lintian"
lintian_out=$(lintian --info --display-info --pedantic "$work/v1"/*.changes 2>&1 |
  grep -v '^running with root privileges' || true)
echo "${lintian_out:-(no tags)}"
check "lintian: no error or warning" test -z "$(grep -E '^[EW]: ' <<<"$lintian_out")"

# The same sources again with a higher version: what an upgrade brings. The build folder is
# kept, so only the packages are made anew.
new_version="$version+upgrade1"
{
  printf 'quellmark (%s) bookworm; urgency=medium\n\n  * Rebuilt to try the upgrade.\n\n -- %s  %s\n\n' \
    "$new_version" "$DEBEMAIL" "$(date -R)"
  cat "$work/src/debian/changelog"
} >"$work/changelog.new"
mv "$work/changelog.new" "$work/src/debian/changelog"
build "$work/v2" -nc
ls -l "$work/v2"/*.deb

# ---------------------------------------------------------------------------------------------
say "A bare Debian 12 root"
unmount_root
rm -rf "$root"
mkdir -p "$root"
base="$work/bookworm-base.tar"
if [ "${QM_DEB_FRESH:-0}" = 1 ] || [ ! -s "$base" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 20 "$work/debootstrap.log"
    exit 1
  }
  tar -C "$root" -cf "$base.tmp" . && mv "$base.tmp" "$base"
else
  tar -C "$root" -xf "$base"
fi
security=${mirror%/debian}/debian-security
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# No daemon starts inside the root during installation (systemd does not run there anyway).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
export DEBIAN_FRONTEND=noninteractive
# The packages apt fetches are kept between runs (only a cache: apt checks every one).
mkdir -p "$work/apt-archives"
find "$work/apt-archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
keep_downloads() { find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$work/apt-archives/" {} +; }
in_root apt-get update -qq >/dev/null
# What the bare root holds, to compare with what is left after the purge.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/tmp \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \
    -o -path ./run -o -path ./usr/share/doc -o -path ./usr/share/man \) -prune -o -print | sort)
}
snapshot >"$work/before.txt"

# ---------------------------------------------------------------------------------------------
say "apt install ./quellmark_${version}_*.deb (the gateway alone)"
mkdir -p "$root/var/tmp/debs"
packages=(quellmark quellmark-portal quellmark-console quellmark-viewer)
for p in "${packages[@]}"; do cp "$work/v1/${p}_${version}"_*.deb "$root/var/tmp/debs/"; done
in_root sh -c "cd /var/tmp/debs && apt-get install -y -q ./quellmark_${version}_*.deb" >"$logs/install.log" 2>&1 || {
  tail -n 30 "$logs/install.log"
  exit 1
}
grep -E "^(Setting up quellmark|Quellmark|Settings:)" "$logs/install.log" || true
check "the gateway package pulls in no Qt" test -z "$(in_root dpkg-query -W -f='${Package}\n' | grep -i qt || true)"
for f in /usr/sbin/quellmarksvc /usr/sbin/qmreg /usr/sbin/qmdbcred /usr/bin/qmctl \
  /usr/share/quellmark/schema/sqlite.sql /usr/share/man/man8/quellmarksvc.8.gz \
  /usr/share/man/man8/qmreg.8.gz /usr/share/man/man8/qmdbcred.8.gz /usr/share/man/man1/qmctl.1.gz \
  /lib/systemd/system/quellmarksvc.service; do
  check "installed: $f" test -e "$root$f"
done
# The unit the package installs is the one the program writes itself (comments aside).
same_unit() {  # program
  rm -rf "$root/var/tmp/units" && mkdir -p "$root/var/tmp/units" &&
    in_root env QUELLMARK_SYSTEMD_DIR=/var/tmp/units QUELLMARK_SYSTEMCTL=/bin/false \
      "/usr/sbin/$1" -Service >/dev/null &&
    diff <(grep -v '^#' "$root/var/tmp/units/$1.service") <(grep -v '^#' "$root/lib/systemd/system/$1.service")
}
check "quellmarksvc.service enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/quellmarksvc.service"
starts_unit() {  # package unit: its postinst starts the unit when systemd runs
  grep -q '_dh_action=start' "$root/var/lib/dpkg/info/$1.postinst" &&
    grep -qF "deb-systemd-invoke \$_dh_action '$2'" "$root/var/lib/dpkg/info/$1.postinst"
}
check "... and started (restarted on upgrade) by the package where systemd runs" \
  starts_unit quellmark quellmarksvc.service
check "the unit is the one \"quellmarksvc -Service\" writes" same_unit quellmarksvc
check "group quellmark" quiet in_root getent group quellmark
check "the embedded database: group quellmark, 0660, group 80 \"Everybody\"" test \
  "$(in_root stat -c '%G %a' /var/lib/quellmark/bill.db) $(sql 'SELECT name FROM groups WHERE group_id = 80')" \
  = "quellmark 660 Everybody"
check "its folder: group quellmark, 2770" test "$(in_root stat -c '%G %a' /var/lib/quellmark)" = "quellmark 2770"
check "data source bill -> /var/lib/quellmark/bill.db" sh -c \
  "chroot '$root' odbcinst -q -s -l -n bill | grep -qx 'Database=/var/lib/quellmark/bill.db'"
check "settings: bill dsn, path, FirstStart, AuthPort" test \
  "$(setting / 'bill dsn')|$(setting / path)|$(setting / FirstStart)|$(setting / AuthPort)" \
  = "bill|/usr/share/quellmark|1|8080"

# ---------------------------------------------------------------------------------------------
say "The gateway replays a capture file"
# A small office: 8 stations behind the gateway, each opening a site and downloading from it.
python3 - "$root/var/tmp/office.pcap" <<'PY'
import struct, sys
GW = bytes.fromhex("0200000000fe")
SITES = [("www.example.com", "93.184.216.34"), ("news.example.org", "198.51.100.7"),
         ("shop.example.net", "203.0.113.20")]
frames = []
def ip(a): return bytes(int(x) for x in a.split("."))
def frame(src_mac, dst_mac, src, dst, sport, dport, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, 1, 1, 5 << 4, 0x18, 65535, 0, 0) + payload
    hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 1, 0x4000, 64, 6, 0, ip(src), ip(dst))
    s = sum(struct.unpack("!10H", hdr))
    s = (s & 0xFFFF) + (s >> 16); s = (s & 0xFFFF) + (s >> 16)
    hdr = hdr[:10] + struct.pack("!H", ~s & 0xFFFF) + hdr[12:]
    return dst_mac + src_mac + b"\x08\x00" + hdr + tcp
for i in range(1, 9):
    mac = bytes.fromhex("0200000000%02x" % i)
    addr = "10.0.0.%d" % (20 + i)
    host, server = SITES[i % len(SITES)]
    port = 40000 + i
    frames.append(frame(mac, GW, addr, server, port, 80,
                        ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()))
    for _ in range(200 * i):
        frames.append(frame(GW, mac, server, addr, 80, port, bytes(1460)))
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n, fr in enumerate(frames):
        f.write(struct.pack("<IIII", 1700000000 + n // 1000, n % 1000, len(fr), len(fr)) + fr)
PY
# What an administrator sets for this LAN; the capture file stands in for the card, so nothing
# is enforced in the kernel.
in_root qmreg set / NIC file:/var/tmp/office.pcap
in_root qmreg set / Enforcement 0
in_root qmreg set / timer 5
in_root qmreg set localip net0 10.0.0.0 --ip
in_root qmreg set localip mask0 255.255.255.0 --ip
in_root qmreg set localip rangenum 1
# The gateway runs in a network namespace that holds only loopback: its name look-ups of the
# stations leave nothing on the network.
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
mkdir -p "$root/run/quellmark"
run_gateway() {  # log file
  ip netns exec "$ns" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /usr/sbin/quellmarksvc >>"$1" 2>&1 &
  gateway=$!
  pids+=("$gateway")
}
stop_gateway() {
  kill -TERM "$gateway" 2>/dev/null || true
  local rc=0
  wait "$gateway" || rc=$?
  return "$rc"
}
wait_for() {  # seconds condition...: true once the condition holds
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
users_at_least() { [ "$(sql 'SELECT count(*) FROM users' 2>/dev/null || echo 0)" -ge "$1" ]; }
run_gateway "$logs/gateway1.log"
check "the gateway registers the 8 stations" wait_for 60 users_at_least 8
check "qmctl reaches the gateway over its control socket" sh -c \
  "chroot '$root' qmctl CheckIPStatus 10.0.0.21 | grep -q '^nStatus='"
check "the gateway stops cleanly on SIGTERM" stop_gateway
cat "$logs/gateway1.log"

# What an administrator adds after the installation.
in_root sh -c 'echo secret | qmdbcred set Siteview viewer' >/dev/null
in_root qmreg set / AllowNotLogged 1
in_root qmreg show >"$logs/settings-before.txt"
users_before=$(sql 'SELECT count(*) FROM users')
in_root odbcinst -q -s -l -n bill >"$logs/dsn-before.txt"

# ---------------------------------------------------------------------------------------------
say "The portal"
in_root sh -c "cd /var/tmp/debs && apt-get install -y -q ./quellmark-portal_${version}_*.deb" >>"$logs/install.log" 2>&1
check "Portalsvc.service enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/Portalsvc.service"
check "the unit is the one \"Portalsvc -Service\" writes" same_unit Portalsvc
run_gateway "$logs/gateway1.log"
ip netns exec "$ns" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin /usr/sbin/Portalsvc \
  >"$logs/portal.log" 2>&1 &
portal=$!
pids+=("$portal")
portal_serves() {
  ip netns exec "$ns" python3 - "$root/usr/share/quellmark/web/lock.gif" <<'PY'
import socket, sys
try:
    s = socket.create_connection(("127.0.0.1", 8080), timeout=5)
    s.sendall(b"GET /web/lock.gif HTTP/1.0\r\n\r\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
except OSError:
    sys.exit(1)
sys.exit(0 if data.split(b"\r\n\r\n", 1)[-1] == open(sys.argv[1], "rb").read() else 1)
PY
}
check "the portal serves its web folder from the installation folder" wait_for 20 portal_serves
kill -TERM "$portal"
wait "$portal" || true
stop_gateway || true

# ---------------------------------------------------------------------------------------------
say "The console and the viewer"
in_root sh -c "cd /var/tmp/debs && apt-get install -y -q ./quellmark-console_${version}_*.deb ./quellmark-viewer_${version}_*.deb" >>"$logs/install.log" 2>&1 || {
  tail -n 30 "$logs/install.log"
  exit 1
}
for f in /usr/bin/administrator /usr/bin/qmreport /usr/bin/Siteview \
  /usr/share/quellmark/reports/trafall.rpt /usr/share/applications/quellmark-administrator.desktop \
  /usr/share/applications/quellmark-siteview.desktop \
  /usr/share/icons/hicolor/scalable/apps/quellmark-administrator.svg \
  /usr/share/icons/hicolor/48x48/apps/quellmark-siteview.png /usr/share/man/man1/qmreport.1.gz; do
  check "installed: $f" test -e "$root$f"
done
for p in administrator Siteview; do
  check "$p starts (--version)" sh -c "chroot '$root' env QT_QPA_PLATFORM=offscreen $p --version >/dev/null 2>&1"
done

# ---------------------------------------------------------------------------------------------
keep_downloads
say "Upgrade to $new_version"
for p in "${packages[@]}"; do cp "$work/v2/${p}_${new_version}"_*.deb "$root/var/tmp/debs/"; done
in_root sh -c "cd /var/tmp/debs && apt-get install -y -q ./*_${new_version}_*.deb" >"$logs/upgrade.log" 2>&1 || {
  tail -n 30 "$logs/upgrade.log"
  exit 1
}
check "every package is at $new_version" test "$(in_root dpkg-query -W -f='${Version}\n' \
  "${packages[@]}" | sort -u)" = "$new_version"
check "the settings are kept" sh -c "chroot '$root' qmreg show | diff '$logs/settings-before.txt' -"
check "the data source is kept" sh -c "chroot '$root' odbcinst -q -s -l -n bill | diff '$logs/dsn-before.txt' -"
check "the stations are kept" test "$(sql 'SELECT count(*) FROM users')" = "$users_before"
check "the stored credentials are kept" test "$(in_root qmdbcred show Siteview)" = viewer
site_visits() { [ "$(sql 'SELECT count(*) FROM siteaccess' 2>/dev/null || echo 0)" -gt 0 ]; }
traffic() { [ "$(sql 'SELECT count(*) FROM traffic_use WHERE data > 0' 2>/dev/null || echo 0)" -gt 0 ]; }
run_gateway "$logs/gateway2.log"
check "the upgraded gateway logs the stations' site visits" wait_for 60 site_visits
check "... and counts their traffic" wait_for 60 traffic
# The console's administrators are members of the group quellmark, not root; they write the
# database while the gateway (root) has it open.
in_root useradd --no-create-home --groups quellmark qmadmin 2>/dev/null || true
check "a member of the group quellmark writes the database beside the running gateway" \
  in_root setpriv --reuid=qmadmin --regid=qmadmin --init-groups sqlite3 -cmd ".timeout 10000" \
  /var/lib/quellmark/bill.db "UPDATE users SET descrip = 'checked' WHERE user_id = 1"
check "the upgraded gateway stops cleanly" stop_gateway
check "qmreport makes a report from that database with the installed report files" sh -c \
  "chroot '$root' env QT_QPA_PLATFORM=offscreen qmreport -o - trafall.rpt | grep -q '10.0.0.2'"

# ---------------------------------------------------------------------------------------------
say "Removal"
in_root apt-get remove -y -q "${packages[@]}" >"$logs/remove.log" 2>&1
for f in /usr/sbin/quellmarksvc /usr/bin/administrator /usr/sbin/Portalsvc /usr/bin/Siteview \
  /lib/systemd/system/quellmarksvc.service /usr/share/quellmark; do
  check "removed: $f" test ! -e "$root$f"
done
check "the database stays until the purge" test -s "$root/var/lib/quellmark/bill.db"
check "the settings stay until the purge" test -s "$root/etc/quellmark/quellmark.reg"
check "the data source stays until the purge" quiet in_root odbcinst -q -s -l -n bill

say "Purge"
in_root apt-get purge -y -q "${packages[@]}" >"$logs/purge.log" 2>&1
in_root apt-get autoremove --purge -y -q >>"$logs/purge.log" 2>&1
for f in /var/lib/quellmark /etc/quellmark /run/quellmark \
  /etc/systemd/system/multi-user.target.wants/quellmarksvc.service \
  /etc/systemd/system/multi-user.target.wants/Portalsvc.service; do
  check "purged: $f" test ! -e "$root$f"
done
check "the data source bill is gone" sh -c "! chroot '$root' odbcinst -q -s -l -n bill >/dev/null 2>&1"
snapshot >"$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt" | grep -v '^\./var/tmp' || true)
echo "Left in the root after the purge (besides caches and logs):"
echo "${left:-  nothing}"
check "nothing of Quellmark is left" test -z \
  "$(grep -iE 'quellmark|portalsvc|siteview|qmreg|qmctl|qmdbcred|qmreport|administrator' <<<"$left" || true)"
check "the group quellmark stays (files may still belong to it)" quiet in_root getent group quellmark

# ---------------------------------------------------------------------------------------------
say "A gateway on a shared database"
# The data source points at a database server before the installation: no embedded database
# is made, and the purge leaves the administrator's data source alone.
in_root apt-get install -y -q --no-install-recommends odbc-postgresql >"$logs/shared.log" 2>&1
printf '[bill]\nDriver=PostgreSQL Unicode\nServername=db.example.lan\nDatabase=quellmark\n' \
  >"$root/var/tmp/shared.ini"
in_root odbcinst -i -s -l -f /var/tmp/shared.ini >/dev/null
in_root odbcinst -q -s -l -n bill >"$logs/dsn-shared.txt"
in_root sh -c "cd /var/tmp/debs && apt-get install -y -q ./quellmark_${new_version}_*.deb" >>"$logs/shared.log" 2>&1
check "no embedded database is made" test ! -e "$root/var/lib/quellmark/bill.db"
check "the data source is left as it was" sh -c "chroot '$root' odbcinst -q -s -l -n bill | diff '$logs/dsn-shared.txt' -"
check "the gateway is set to use it" test "$(setting / 'bill dsn')" = bill
in_root apt-get purge -y -q quellmark >>"$logs/shared.log" 2>&1
check "the purge leaves that data source alone" sh -c "chroot '$root' odbcinst -q -s -l -n bill | diff '$logs/dsn-shared.txt' -"

keep_downloads
say "Done"
echo "$((checks - failures)) passed, $failures failed"
echo "deb-test: $((SECONDS - start)) s"
((failures == 0))
