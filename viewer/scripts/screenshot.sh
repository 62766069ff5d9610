#!/usr/bin/env bash
# Runs Siteview on a demonstration database under a private Xvfb display, selects a user through
# the "Find user:" bar and saves screenshots, for looking at the windows as a user sees them.
# Usage: screenshot.sh SITEVIEW_BINARY OUT_DIR [DISPLAY_NUMBER]
# Needs xvfb, imagemagick (import) and xdotool.
set -euo pipefail
bin=${1:?usage: screenshot.sh SITEVIEW_BINARY OUT_DIR [DISPLAY_NUMBER]}
out=${2:?usage: screenshot.sh SITEVIEW_BINARY OUT_DIR [DISPLAY_NUMBER]}
num=${3:-97}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/siteview-shot-XXXXXX)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$here/demo-db.py" "$work/demo.db" >/dev/null
Xvfb ":$num" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/etc"
QUELLMARK_SETTINGS="$work/quellmark.reg" QUELLMARK_ETC="$work/etc" \
  "$bin" --data-source "Driver=SQLite3;Database=$work/demo.db" >"$work/app.log" 2>&1 &
app_pid=$!
sleep 0.3
import -window root "$out/splash.png"
win=
for _ in $(seq 50); do
  win=$(xdotool search --name "Quellmark Siteview" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.1
done
sleep 1.5
import -window root "$out/start.png"

# Ctrl+F goes to "Find user:"; type a user's name and press Enter.
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
xdotool key ctrl+f
xdotool type "seat-02"
xdotool key Return
sleep 0.8
import -window root "$out/user.png"
echo "screenshots in $out"
