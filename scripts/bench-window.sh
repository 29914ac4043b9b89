#!/usr/bin/env bash
# The window benchmarks, under a virtual X server, within an hour.
# TIDEWELL_BUILD_DIR names the build (build/ by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TIDEWELL_BUILD_DIR:-$top/build}"
exec timeout -k 30 3600 xvfb-run -a -s "-screen 0 1600x1000x24" node "$top/bench/window/window.mjs" \
  "${TIDEWELL_BINARY:-$build/tidewell}" "$build/bench-window/bench_bare_webview"
