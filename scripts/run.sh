#!/usr/bin/env bash
# Sets up this machine as a Quellmark gateway (packages, build, database, settings) and runs the
# gateway service and the portal. Under systemd both are installed as services and started;
# elsewhere they run in the foreground until Ctrl-C.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${QM_BUILD_PRESET:-release}
"$here/scripts/setup.sh"

bin="$here/build/$preset"
gateway="$bin/gateway/engine/quellmarksvc"
portal="$bin/portal/Portalsvc"

if [ -d /run/systemd/system ]; then
  "$gateway" -Service
  "$portal" -Service
  systemctl restart quellmarksvc Portalsvc
  systemctl --no-pager status quellmarksvc Portalsvc || true
  exit 0
fi

pids=()
stop() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait
}
trap stop INT TERM EXIT
"$gateway" & pids+=($!)
sleep 1
"$portal" & pids+=($!)
echo "Quellmark runs: gateway (pid ${pids[0]}) and portal (pid ${pids[1]}). Ctrl-C stops both."
wait -n "${pids[@]}"
