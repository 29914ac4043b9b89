#!/usr/bin/env bash
# The interface benchmarks in the real window (WebKitWebDriver under a
# virtual X server) on a generated notebook of 50 apartments and 20,000
# reservations.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export TIDEWELL_BINARY="$top/build/tidewell"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$top/bench/ui/notebook.mjs"
