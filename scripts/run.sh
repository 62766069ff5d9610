#!/usr/bin/env bash
# Sets up this machine as a Quellmark gateway (packages, build, database, settings) and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
