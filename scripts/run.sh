#!/usr/bin/env bash
# Installs what is missing, builds Tidewell and starts the application.
# Safe to run again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
echo "== starting Tidewell"
exec "$top/build/tidewell" "$@"
