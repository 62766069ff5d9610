#!/usr/bin/env bash
# Pictures of the Reports dialog, the Users list, three report windows and the Purge dialog on a
# demonstration database, under a private Xvfb display; and every report as a PDF turned into
# pictures (pdftoppm), for looking at them as an administrator would.
# Usage: reports-screenshots.sh BUILD_DIR OUT_DIR [DB_FILE]
# DB_FILE: an SQLite database to report on (reports-replay-db.sh makes one as a gateway fills it);
# without it, two months of made-up history (reports-demo-db.py).
# Needs xvfb (xvfb-run) and poppler-utils (pdftoppm); builds report_screens and qmreport.
set -euo pipefail
build=${1:?usage: reports-screenshots.sh BUILD_DIR OUT_DIR}
out=${2:?usage: reports-screenshots.sh BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d /tmp/reports-shot-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" -j2 --target report_screens qmreport >/dev/null
if [ -n "${3:-}" ]; then
  source="Driver=SQLite3;Database=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
else
  "$here/reports-demo-db.py" "$work/demo.db" >/dev/null
  source="Driver=SQLite3;Database=$work/demo.db"
fi
QUELLMARK_SETTINGS="$work/quellmark.reg" xvfb-run -a -s "-screen 0 1280x1000x24" \
  "$build/console/report/report_screens" "$source" "$out"
for n in $(seq 0 15); do
  QUELLMARK_SETTINGS="$work/quellmark.reg" "$build/console/report/qmreport" -d "$source" \
    -o "$out/report-$n.pdf" "$n"
  pdftoppm -r 60 -png -f 1 -l 2 "$out/report-$n.pdf" "$out/report-$n"
done
echo "pictures in $out"
