#!/usr/bin/env bash
# Sets up a Quellmark gateway on this machine, idempotently: Debian packages, an optimised build,
# the embedded database (SQLite, WAL) registered as ODBC data source "bill", and the settings.
# Environment: QM_ETC (default /etc/quellmark), QM_VAR (default /var/lib/quellmark),
#              QM_BUILD_PRESET (default release).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
etc=${QM_ETC:-/etc/quellmark}
var=${QM_VAR:-/var/lib/quellmark}
preset=${QM_BUILD_PRESET:-release}

"$here/scripts/install-deps.sh"

cmake --preset "$preset" -S "$here" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

"$here/scripts/setup-db.sh"
