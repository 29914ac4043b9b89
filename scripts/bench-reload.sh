#!/usr/bin/env bash
# The snapshot's way to the page in the real window (WebKitWebDriver under a
# virtual X server) on notebooks of 20,000 and 200,000 reservations: the
# page's load against the core's own load_data time, a save until the page
# answers again, the longest stall of a reload on focus, and the window's
# memory after five reloads. Within an hour; TIDEWELL_BUILD_DIR names a build
# made beforehand in place of build/.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TIDEWELL_BUILD_DIR:-$top/build}"
export TIDEWELL_BINARY="${TIDEWELL_BINARY:-$build/tidewell}"
export TIDEWELL_NOTEBOOK_CORE="${TIDEWELL_NOTEBOOK_CORE:-$build/bench-window/bench_notebook_core}"
echo "== bench/ui/reload.mjs"
exec timeout -k 30 3600 xvfb-run -a -s "-screen 0 1600x1000x24" node "$top/bench/ui/reload.mjs"
