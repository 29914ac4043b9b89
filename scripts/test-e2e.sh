#!/usr/bin/env bash
# End-to-end tests of the real window: WebKitWebDriver drives the built
# tidewell under a virtual X server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
export TIDEWELL_BINARY="$top/build/tidewell"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=2 tests/e2e/
