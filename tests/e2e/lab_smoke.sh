#!/usr/bin/env bash
# The lab itself: stations reach the upstream server through the gateway and nothing else, and
# the lab is gone after a failing test script.
set -euo pipefail
source "$(dirname "$0")/lab.sh"
lab_require || exit 77

lab_up
[[ "$(in_node sta1 curl -s --max-time 3 "http://$QM_UP/")" == *"upstream page"* ]]
[[ "$(in_node sta2 curl -s --max-time 3 "http://$QM_UP/")" == *"upstream page"* ]]
in_node sta2 bash -c "exec 3<>/dev/tcp/$QM_UP/80"
# Nothing of the lab is visible from the host's namespace.
! ip -o addr show | grep -q "$QM_GW_LAN"
ns_gw=$QM_NS_GW
lab_down
! ip netns list | grep -q "$ns_gw"

# A script that fails half-way still leaves nothing behind.
child_ns=$(bash -c 'set -e; source "$1"; lab_up; echo "$QM_NS_GW"; false' _ "$(dirname "$0")/lab.sh" || true)
[[ -n "$child_ns" ]]
! ip netns list | grep -q "$child_ns"
echo "lab smoke: ok"
