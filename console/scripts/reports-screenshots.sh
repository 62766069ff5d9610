#!/usr/bin/env bash
# Pictures of the Reports dialog, the Users list, three report windows and the Purge dialog on a
# demonstration database, under a private Xvfb display; and every report as a PDF turned into
# pictures (pdftoppm), for looking at them as an administrator would.
# Usage: reports-screenshots.sh BUILD_DIR OUT_DIR
# Needs xvfb (xvfb-run) and poppler-utils (pdftoppm); builds report_screens and qmreport.
set -euo pipefail
build=${1:?usage: reports-screenshots.sh BUILD_DIR OUT_DIR}
out=${2:?usage: reports-screenshots.sh BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/reports-shot-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" -j2 --target report_screens qmreport >/dev/null
"$here/reports-demo-db.py" "$work/demo.db" >/dev/null
source="Driver=SQLite3;Database=$work/demo.db"
QUELLMARK_SETTINGS="$work/quellmark.reg" xvfb-run -a -s "-screen 0 1280x1000x24" \
  "$build/console/report/report_screens" "$source" "$out"
for n in $(seq 0 15); do
  QUELLMARK_SETTINGS="$work/quellmark.reg" "$build/console/report/qmreport" -d "$source" \
    -o "$out/report-$n.pdf" "$n"
  pdftoppm -r 60 -png -f 1 -l 2 "$out/report-$n.pdf" "$out/report-$n"
done
echo "pictures in $out"
