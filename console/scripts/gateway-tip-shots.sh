#!/usr/bin/env bash
# The running gateways in the tip of the status bar's service pane, on a demonstration database
# under a private Xvfb display: two gateways of other computers are listed in `servers`, and the
# console starts the build tree's gateway (an empty capture, no enforcement) and connects to it.
# Saves main-tip.png (not connected yet: the others only) and main-tip-connected.png.
# Usage: gateway-tip-shots.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]
# Needs xvfb, imagemagick (import), xdotool, sqlite3 and python3.
set -euo pipefail
bin=${1:?usage: gateway-tip-shots.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: gateway-tip-shots.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]}
num=${3:-97}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/console-tip-XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -f "$work/run/quellmarksvc.pid" ] && kill "$(cut -d' ' -f1 "$work/run/quellmarksvc.pid")" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

"$here/demo-db.py" "$work/demo.db" 300 >/dev/null
sqlite3 "$work/demo.db" "INSERT INTO servers (server) VALUES ('gw-east'), ('gw-south')"
mkdir -p "$work/run" "$work/etc"
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x01\x00\x00\x00' >"$work/empty.pcap"

Xvfb ":$num" -screen 0 1280x860x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

export QUELLMARK_SETTINGS="$work/quellmark.reg" QUELLMARK_ETC="$work/etc" QUELLMARK_RUN_DIR="$work/run"
cat >"$QUELLMARK_SETTINGS" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network]
"bill dsn"="Driver=SQLite3;Database=$work/demo.db;Timeout=10000"
"NIC"="file:$work/empty.pcap"
"Enforcement"="0"
"ControlSocket"="$work/run/control.sock"
"ControlAllow"="$(id -u)"
"timer"="60"
REG

"$bin" --nosplash >"$work/app.log" 2>&1 &
app_pid=$!
dlg=
for _ in $(seq 80); do
  dlg=$(xdotool search --name "Try to reconnect" 2>/dev/null | head -n 1) && [ -n "$dlg" ] && break
  sleep 0.1
done
win=$(xdotool search --name "^Quellmark Administrator$" | head -n 1)
hover() {  # the service pane of the main window, until its tip shows (only an active window's)
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win" || true
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" $((WIDTH - 200)) $((HEIGHT / 2))
  sleep 0.3
  xdotool mousemove --window "$win" $((WIDTH - 74)) $((HEIGHT - 10))
  sleep 1.6
}
# Not connected: Cancel, the connect dialog's last button.
eval "$(xdotool getwindowgeometry --shell "$dlg")"
xdotool mousemove --window "$dlg" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
sleep 0.5
hover
import -window root "$out/main-tip.png"
# The connection pane offers the connect dialog again: Reconnect starts this computer's gateway
# and connects to it.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH - 38)) $((HEIGHT - 10)) click --repeat 2 --delay 80 1
for _ in $(seq 80); do
  dlg=$(xdotool search --name "Try to reconnect" 2>/dev/null | head -n 1) && [ -n "$dlg" ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key Return
for _ in $(seq 100); do
  xdotool search --name "^Connection restored$" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$dlg")"
xdotool mousemove --window "$dlg" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
sleep 0.5
hover
import -window root "$out/main-tip-connected.png"
echo "screenshots in $out"
