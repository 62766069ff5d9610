# Shell side of the end-to-end harness; source it from a test script:
#
#   source "$QM_SOURCE_DIR/tests/e2e/lab.sh"
#   lab_require || exit 77          # 77: skipped (not root, no namespaces)
#   lab_up                          # builds a lab; removed on exit, whatever happens
#   in_node sta1 curl -s "http://$QM_UP/"
#
# After lab_up the variables of `scripts/netns.sh env` are set (QM_NS_GW, QM_STA1, QM_UP, ...).

QM_SOURCE_DIR=${QM_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
LAB_SCRIPT="$QM_SOURCE_DIR/scripts/netns.sh"
LAB_ID=""

lab_require() {
  [[ $EUID -eq 0 ]] || { echo "skipped: needs root" >&2; return 1; }
  ip netns list >/dev/null 2>&1 || { echo "skipped: no ip netns" >&2; return 1; }
  unshare --net true 2>/dev/null || { echo "skipped: cannot make namespaces" >&2; return 1; }
  [[ -x /usr/bin/python3 ]] || { echo "skipped: no python3" >&2; return 1; }
}

lab_down() {
  [[ -n "$LAB_ID" ]] && bash "$LAB_SCRIPT" down "$LAB_ID"
  LAB_ID=""
}

lab_up() {
  bash "$LAB_SCRIPT" reap
  LAB_ID=$(bash "$LAB_SCRIPT" id)
  trap 'lab_down' EXIT
  trap 'lab_down; exit 130' INT TERM
  bash "$LAB_SCRIPT" up "$LAB_ID" $$
  eval "$(bash "$LAB_SCRIPT" env "$LAB_ID")"
}

in_node() {
  local node=$1
  shift
  ip netns exec "qm-$LAB_ID-$node" "$@"
}
