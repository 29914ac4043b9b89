#!/usr/bin/env bash
# The window benchmarks, under a virtual X server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$top/bench/window/window.mjs" \
  "$top/build/tidewell" "$top/build/bench-window/bench_bare_webview"
