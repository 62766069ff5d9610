#!/usr/bin/env bash
# The real `administrator` on a running system (the settings and run folder of the environment:
# QUELLMARK_SETTINGS, QUELLMARK_RUN_DIR, ...) under a private X server: its main window comes up,
# the search bar finds a station by its user name and Enter opens that station's "User
# properties"; then File > Exit, and the program must end with status 0. Pictures of the main
# window and the sheet are saved in OUT_DIR. Used by console_e2e_tests (against the namespace
# lab); by hand:
#   QUELLMARK_SETTINGS=... QUELLMARK_RUN_DIR=... administrator-lab-window.sh ADMINISTRATOR NAME OUT
# Needs Xvfb, xdotool and imagemagick (import). Exit status: 0 passed, 1 failed, 77 not possible.
set -uo pipefail
bin=${1:?usage: administrator-lab-window.sh ADMINISTRATOR USER_NAME OUT_DIR}
name=${2:?usage: administrator-lab-window.sh ADMINISTRATOR USER_NAME OUT_DIR}
out=${3:?usage: administrator-lab-window.sh ADMINISTRATOR USER_NAME OUT_DIR}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
mkdir -p "$out"

xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  import -window root "$out/failed.png" 2>/dev/null
  echo "--- administrator output"
  cat "$out/administrator.log" 2>/dev/null
  exit 1
}
# Polls a command every 0.1 s for up to $1 tenths of a second.
until_true() {
  local n=$1
  shift
  for _ in $(seq "$n"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }

# A free display of our own: the server names it.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x860x24 -nolisten tcp 2>"$out/xvfb.log")
xvfb_pid=$!
read -r -t 10 num <&3 || fail "Xvfb did not start"
export DISPLAY=":$num"
until_true 50 xdotool getmouselocation >/dev/null 2>&1 || fail "no display $DISPLAY"

# The test runs may have chosen the offscreen platform for every program: this one draws on X.
QT_QPA_PLATFORM=xcb "$bin" --nosplash >"$out/administrator.log" 2>&1 &
app_pid=$!
until_true 150 has_window "^Quellmark Administrator$" || fail "no main window"
win=$(window "^Quellmark Administrator$")
# Connected at once (no "Try to reconnect?"), no message box.
sleep 1
has_window "^Try to reconnect" && fail "the console did not reach the running gateway"
import -window root "$out/main.png"

# Without a window manager the keys go to the window under the pointer. The search bar ends the
# toolbar's row (below the menu bar), its field stretched up to the "Search" button at the
# window's right edge.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH - 150)) 38 click 1
xdotool type --delay 20 "$name"
xdotool key Return
sleep 0.3
# Found: the station's row is selected and the list has the focus; Enter opens its sheet.
xdotool mousemove --window "$win" $((WIDTH / 2)) $((HEIGHT / 2))
xdotool key Return
until_true 50 has_window "^User properties$" || fail "no \"User properties\" for $name"
sleep 0.5
import -window root "$out/sheet.png"
xdotool mousemove --window "$(window "^User properties$")" 100 100
xdotool key Escape
until_true 50 bash -c '! xdotool search --name "^User properties$" >/dev/null 2>&1' ||
  fail "the sheet did not close"

# File > Exit.
xdotool mousemove --window "$win" 20 8 click 1
sleep 0.3
xdotool key Up Return
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the console did not exit"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the console ended with status $status"
echo "passed; pictures in $out"
