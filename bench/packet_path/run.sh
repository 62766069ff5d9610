#!/usr/bin/env bash
# Packet-path benchmarks in a Release build, with tcpdump reading the same capture file as the
# reference. Usage: bench/packet_path/run.sh [BUILD_DIR] [FRAMES]   (source tree: $QM_SOURCE,
# default this checkout)
set -euo pipefail
src=${QM_SOURCE:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${1:-$src/build/bench-release}
frames=${2:-2000000}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQM_MODULES="platform;db;netfence;gateway;bench" -DQM_BUILD_TESTS=OFF -DQM_BUILD_GUI=OFF \
  -DQM_NETFENCE_ENFORCE=OFF >/dev/null
cmake --build "$build" -j2 --target packet_path_bench qm_gen_capture
capture=${QM_BENCH_CAPTURE:-/tmp/qm_bench_capture_$frames.pcap}
[ -f "$capture" ] || "$build/bench/packet_path/qm_gen_capture" "$capture" "$frames"
export QM_BENCH_CAPTURE=$capture
"$build/bench/packet_path/packet_path_bench" "${@:3}"
# Reference: tcpdump reading the same file from a warm page cache, like the replay above; the
# CPU time tells the rate on an idle core when the machine is shared.
tcpdump -r "$capture" -w /dev/null 2>/dev/null
/usr/bin/time -f "%e %U %S" -o /tmp/qm_tcpdump_time.$$ tcpdump -r "$capture" -w /dev/null 2>/dev/null
read -r wall user sys < /tmp/qm_tcpdump_time.$$
rm -f /tmp/qm_tcpdump_time.$$
frames_in_file=$(tcpdump -r "$capture" --count 2>/dev/null | awk '{print $1}')
frames_in_file=${frames_in_file:-$frames}
awk -v f="$frames_in_file" -v w="$wall" -v u="$user" -v s="$sys" -v c="$capture" 'BEGIN {
  printf "tcpdump -r %s -w /dev/null: %d frames, %.2f s wall (%.0f frames/s), %.2f s CPU (%.0f frames/s)\n",
         c, f, w, f / w, u + s, f / (u + s) }'
