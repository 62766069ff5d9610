#!/usr/bin/env bash
# A test network made of network namespaces, so that the gateway can be tried for real without
# touching the machine's own network: nothing here is connected to the host's interfaces.
#
#   sta1 (10.199.0.11) --+
#                        +-- lan0 bridge (10.199.0.1) [gw] wan0 (198.18.0.1) -- (198.18.0.2) [up]
#   sta2 (10.199.0.12) --+
#
# Stations have fixed MAC addresses (02:51:00:00:00:11 and :12); the gateway forwards between
# lan0 and wan0 without address translation; the upstream host routes the LAN back through the
# gateway and serves HTTP on port 80 from a folder of its own.
#
#   netns.sh id                      print a fresh lab id (unique per process and call)
#   netns.sh up ID [OWNER_PID]       build the lab (OWNER_PID: removed by `reap` once it is gone)
#   netns.sh down ID                 remove the lab and every process in it (always safe)
#   netns.sh env ID                  print names and addresses as KEY=VALUE lines
#   netns.sh exec ID NODE CMD...     run a command in sta1, sta2, gw or up
#   netns.sh reap                    remove labs whose owner process has ended
#
# Lab ids are [a-z0-9]{1,12}; namespaces are named qm-ID-NODE, so labs of parallel runs never
# meet. Needs root, iproute2 and python3.
set -euo pipefail

STATE_ROOT=${QM_NETNS_STATE:-/run/qm-netns}
NODES=(sta1 sta2 gw up)

LAN_NET=10.199.0.0/24
GW_LAN=10.199.0.1
STA1=10.199.0.11
STA2=10.199.0.12
STA1_MAC=02:51:00:00:00:11
STA2_MAC=02:51:00:00:00:12
GW_WAN=198.18.0.1
UP=198.18.0.2

die() { echo "netns.sh: $*" >&2; exit 1; }

check_id() {
  [[ "${1:-}" =~ ^[a-z0-9]{1,12}$ ]] || die "bad lab id '${1:-}' (want [a-z0-9]{1,12})"
}

ns() { echo "qm-$1-$2"; }

# Processes inside a namespace of ours (found by the namespace, so only what runs in it).
kill_inside() {
  local name=$1 pids
  pids=$(ip netns pids "$name" 2>/dev/null || true)
  [[ -n "$pids" ]] || return 0
  kill $pids 2>/dev/null || true
  for _ in $(seq 20); do
    pids=$(ip netns pids "$name" 2>/dev/null || true)
    [[ -z "$pids" ]] && return 0
    sleep 0.05
  done
  kill -9 $pids 2>/dev/null || true
}

down() {
  local id=$1 node
  for node in "${NODES[@]}"; do
    if [[ -e "/run/netns/$(ns "$id" "$node")" ]]; then
      kill_inside "$(ns "$id" "$node")"
      ip netns del "$(ns "$id" "$node")" 2>/dev/null || true
    fi
  done
  rm -rf "${STATE_ROOT:?}/$id"
}

up() {
  local id=$1 owner=${2:-$PPID} state="$STATE_ROOT/$1"
  [[ $EUID -eq 0 ]] || die "needs root"
  [[ ! -e "$state" ]] || die "lab $id exists"
  mkdir -p "$state/www"
  echo "$owner" >"$state/owner"
  # Whatever fails below, nothing half-built stays behind.
  trap 'down "$id"' ERR

  local sta1 sta2 gw upn
  sta1=$(ns "$id" sta1) sta2=$(ns "$id" sta2) gw=$(ns "$id" gw) upn=$(ns "$id" up)
  for n in "$sta1" "$sta2" "$gw" "$upn"; do
    ip netns add "$n"
    ip -n "$n" link set lo up
  done

  ip -n "$gw" link add lan0 type bridge
  ip -n "$gw" addr add "$GW_LAN/24" dev lan0
  ip -n "$gw" link set lan0 up
  local i=1 sta mac addr
  for sta in "$sta1" "$sta2"; do
    mac=$([[ $i == 1 ]] && echo $STA1_MAC || echo $STA2_MAC)
    addr=$([[ $i == 1 ]] && echo $STA1 || echo $STA2)
    ip link add eth0 netns "$sta" address "$mac" type veth peer name "port$i" netns "$gw"
    ip -n "$gw" link set "port$i" master lan0 up
    ip -n "$sta" addr add "$addr/24" dev eth0
    ip -n "$sta" link set eth0 up
    ip -n "$sta" route add default via "$GW_LAN"
    i=$((i + 1))
  done

  ip link add eth0 netns "$upn" type veth peer name wan0 netns "$gw"
  ip -n "$gw" addr add "$GW_WAN/24" dev wan0
  ip -n "$gw" link set wan0 up
  ip -n "$upn" addr add "$UP/24" dev eth0
  ip -n "$upn" link set eth0 up
  ip -n "$upn" route add "$LAN_NET" via "$GW_WAN"
  ip netns exec "$gw" sysctl -qw net.ipv4.ip_forward=1

  # The upstream web server: a page, and a large file for downloads.
  echo "<html><body>upstream page</body></html>" >"$state/www/index.html"
  # Sparse: it takes no memory, and a download of it is as long as a test wants.
  truncate -s 1G "$state/www/big.bin"
  ip netns exec "$upn" setsid /usr/bin/python3 -m http.server 80 --bind "$UP" \
    --directory "$state/www" >"$state/http.log" 2>&1 </dev/null &
  local ok=0
  for _ in $(seq 100); do
    if ip netns exec "$upn" bash -c "exec 3<>/dev/tcp/$UP/80" 2>/dev/null; then ok=1; break; fi
    sleep 0.05
  done
  [[ $ok == 1 ]] || { down "$id"; die "upstream web server did not start"; }
  trap - ERR
}

env_of() {
  local id=$1
  cat <<EOF
QM_LAB_ID=$id
QM_NS_STA1=$(ns "$id" sta1)
QM_NS_STA2=$(ns "$id" sta2)
QM_NS_GW=$(ns "$id" gw)
QM_NS_UP=$(ns "$id" up)
QM_LAN_IF=lan0
QM_LAN_NET=$LAN_NET
QM_GW_LAN=$GW_LAN
QM_STA1=$STA1
QM_STA2=$STA2
QM_STA1_MAC=$STA1_MAC
QM_STA2_MAC=$STA2_MAC
QM_GW_WAN=$GW_WAN
QM_UP=$UP
QM_UP_WWW=$STATE_ROOT/$id/www
EOF
}

reap() {
  [[ -d "$STATE_ROOT" ]] || return 0
  local dir id owner
  for dir in "$STATE_ROOT"/*/; do
    [[ -d "$dir" ]] || continue
    id=$(basename "$dir")
    owner=$(cat "$dir/owner" 2>/dev/null || echo 0)
    if [[ "$owner" =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null; then
      down "$id"
    fi
  done
}

cmd=${1:-}
shift || true
case "$cmd" in
  id) printf 'e%s%04x\n' "$(printf '%x' $$)" "$RANDOM" | cut -c1-12 ;;
  up) check_id "${1:-}"; up "$@" ;;
  down) check_id "${1:-}"; down "$1" ;;
  env) check_id "${1:-}"; env_of "$1" ;;
  exec)
    check_id "${1:-}"
    id=$1 node=${2:-}
    [[ " ${NODES[*]} " == *" $node "* ]] || die "unknown node '$node'"
    shift 2
    exec ip netns exec "$(ns "$id" "$node")" "$@"
    ;;
  reap) reap ;;
  *) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
