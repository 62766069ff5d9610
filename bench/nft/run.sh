#!/usr/bin/env bash
# What enforcement costs and how soon it holds, on a lab of network namespaces (scripts/netns.sh):
#  1. bulk download throughput (iperf3, upstream -> station through the gateway) with the
#     Quellmark table loaded (1000 stations, the station passing) against the same path with no
#     table, alternating in one run; prints the medians and their ratio;
#  2. block latency: qm-nft-bench announces a block through the driver while the station sends a
#     probe every 100 us, and reports when the first probe was dropped.
#
#   bench/nft/run.sh [BUILD_DIR]        (root; default BUILD_DIR: build/release)
#   QM_BENCH_SECONDS=5 QM_BENCH_REPEATS=3 QM_BENCH_ROUNDS=20
#
# Targets: throughput at least 90 % of plain forwarding; a block in force within 50 ms.
# Exit status 0 when both are met. Traffic stays inside the lab's namespaces.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${QM_BENCH_SECONDS:-5}
repeats=${QM_BENCH_REPEATS:-3}
rounds=${QM_BENCH_ROUNDS:-20}
lab="$root/scripts/netns.sh"
labtool="$build/netfence/enforce/qm-nft-lab"
benchtool="$build/netfence/enforce/qm-nft-bench"
for t in "$labtool" "$benchtool"; do
  [[ -x "$t" ]] || { echo "missing $t (build the tree first)" >&2; exit 2; }
done
command -v iperf3 >/dev/null || { echo "iperf3 missing (scripts/install-deps.sh)" >&2; exit 2; }

id=$(bash "$lab" id)
trap 'bash "$lab" down "$id"' EXIT
bash "$lab" up "$id" $$
eval "$(bash "$lab" env "$id")"
in_ns() { local n=$1; shift; ip netns exec "$n" "$@"; }

in_ns "$QM_NS_UP" iperf3 -s -B "$QM_UP" -D --pidfile "/run/qm-netns/$id/iperf3.pid"
for _ in $(seq 50); do
  in_ns "$QM_NS_UP" bash -c "exec 3<>/dev/tcp/$QM_UP/5201" 2>/dev/null && break
  sleep 0.1
done

table_on() {
  {
    echo "lan $QM_LAN_IF"
    echo "responder 8081"
    echo "portal 8080"
    echo "local 10.199.0.1-10.199.4.255"
    echo "station $QM_STA1 passing"
    for i in $(seq 1 999); do
      # The other slots: every standing, some with blocked ports.
      case $((i % 4)) in
        0) echo "station 10.199.$((1 + i / 250)).$((i % 250 + 1)) passing ports=25,8080" ;;
        1) echo "station 10.199.$((1 + i / 250)).$((i % 250 + 1)) blocked" ;;
        2) echo "station 10.199.$((1 + i / 250)).$((i % 250 + 1)) logon" ;;
        3) echo "station 10.199.$((1 + i / 250)).$((i % 250 + 1)) loggedon" ;;
      esac
    done
    echo "start"
    echo "quit"
  } | in_ns "$QM_NS_GW" "$labtool" | grep -q '^error' && { echo "table did not load" >&2; exit 1; }
  # The table stays after the tool exits.
  in_ns "$QM_NS_GW" nft list table inet quellmark >/dev/null
}
table_off() { in_ns "$QM_NS_GW" nft delete table inet quellmark 2>/dev/null || true; }

download() {
  in_ns "$QM_NS_STA1" iperf3 -c "$QM_UP" -R -t "$seconds" -J |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])'
}

plain=() fenced=()
for r in $(seq "$repeats"); do
  table_off
  plain+=("$(download)")
  table_on
  fenced+=("$(download)")
  printf 'repeat %d: plain %.2f Gbit/s, with table %.2f Gbit/s\n' "$r" \
    "$(python3 -c "print(${plain[-1]}/1e9)")" "$(python3 -c "print(${fenced[-1]}/1e9)")"
done
table_off

result=$(python3 - "${plain[*]}" "${fenced[*]}" <<'PY'
import statistics, sys
plain = [float(x) for x in sys.argv[1].split()]
fenced = [float(x) for x in sys.argv[2].split()]
p, f = statistics.median(plain), statistics.median(fenced)
print(f"{p/1e9:.2f} {f/1e9:.2f} {100*f/p:.1f}")
PY
)
read -r plain_g fenced_g ratio <<<"$result"
echo "throughput: plain forwarding ${plain_g} Gbit/s, with the Quellmark table ${fenced_g} Gbit/s (median of $repeats x ${seconds}s): ${ratio} %"

latency_line=$("$benchtool" --gw "$QM_NS_GW" --sta "$QM_NS_STA1" --up "$QM_NS_UP" \
  --station "$QM_STA1" --upstream "$QM_UP" --lan "$QM_LAN_IF" --rounds "$rounds" | tee /dev/stderr | tail -1)

python3 - "$ratio" "$latency_line" <<'PY'
import re, sys
ratio = float(sys.argv[1])
m = re.search(r"max ([0-9.]+) ms; call", sys.argv[2])
worst = float(m.group(1)) if m else float("inf")
ok = ratio >= 90.0 and worst <= 50.0
print(f"targets: throughput {ratio:.1f} % (>= 90 %), worst block latency {worst:.3f} ms (<= 50 ms): {'met' if ok else 'NOT met'}")
sys.exit(0 if ok else 1)
PY
