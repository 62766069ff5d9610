#!/usr/bin/env bash
# Runs the console on a demonstration database under a private Xvfb display with the real gateway
# of the build tree, and saves screenshots: the connect dialog starting the gateway and connecting,
# the main window connected, the service dialog stopping the gateway, the main window after it.
# Usage: screenshot.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]
# Needs xvfb, imagemagick (import), xdotool and python3.
set -euo pipefail
bin=${1:?usage: screenshot.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: screenshot.sh ADMINISTRATOR_BINARY OUT_DIR [DISPLAY_NUMBER]}
num=${3:-96}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/console-shot-XXXXXX)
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
# The real gateway of the build tree (found beside the console by the process backend), replaying
# an empty capture file with enforcement off, so it runs without touching the network.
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

"$bin" >"$work/app.log" 2>&1 &
app_pid=$!
sleep 0.4
import -window root "$out/splash.png"
# Not connected: the start-up offers the connect dialog.
dlg=
for _ in $(seq 80); do
  dlg=$(xdotool search --name "Try to reconnect" 2>/dev/null | head -n 1) && [ -n "$dlg" ] && break
  sleep 0.1
done
sleep 0.5
import -window root "$out/connect.png"
xdotool windowactivate --sync "$dlg" 2>/dev/null || true
xdotool key Return   # Reconnect: starts the gateway, then connects to it
sleep 0.9
import -window root "$out/connect-starting.png"
for _ in $(seq 100); do
  xdotool search --name "^Connection restored$" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3
import -window root "$out/connect-restored.png"
# Close is the last button of the dialog's bottom row (without a window manager, keys may not
# reach it).
eval "$(xdotool getwindowgeometry --shell "$dlg")"
xdotool mousemove --window "$dlg" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
sleep 0.5
win=$(xdotool search --name "^Quellmark Administrator$" | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null || true
sleep 0.3
import -window root "$out/main.png"

# Service pane: double-click it, then stop the service.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" $((WIDTH - 74)) $((HEIGHT - 10)) click --repeat 2 --delay 80 1
sleep 0.8
import -window root "$out/service.png"
sdlg=
for _ in $(seq 30); do
  sdlg=$(xdotool search --name "^Service control$" 2>/dev/null | head -n 1) && [ -n "$sdlg" ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$sdlg" 2>/dev/null || true
# Stop is the second button in the dialog's bottom row.
eval "$(xdotool getwindowgeometry --shell "$sdlg")"
xdotool mousemove --window "$sdlg" 140 $((HEIGHT - 24)) click 1
sleep 1.0
import -window root "$out/service-stopping.png"
sleep 2.5
import -window root "$out/service-stopped.png"
eval "$(xdotool getwindowgeometry --shell "$sdlg")"
xdotool mousemove --window "$sdlg" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
sleep 0.5
import -window root "$out/main-stopped.png"
echo "screenshots in $out"
