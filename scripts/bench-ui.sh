#!/usr/bin/env bash
# The interface benchmarks in the real window (WebKitWebDriver under a
# virtual X server): the screens on a generated notebook of 50 apartments and
# 20,000 reservations, the voucher and invoice layouts, and a voucher's PDF
# through the command channel, and the backup commands (saving, restoring,
# the automatic backup's stall of the window). Each file runs in a process
# of its own, within an hour; one failing (or a figure in it) does not stop
# the others; the script fails when any did.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export TIDEWELL_BINARY="${TIDEWELL_BINARY:-$top/build/tidewell}"
status=0
for bench in notebook documents voucher backup; do
  echo "== bench/ui/$bench.mjs"
  timeout -k 30 3600 xvfb-run -a -s "-screen 0 1600x1000x24" node "$top/bench/ui/$bench.mjs" || { echo "bench/ui/$bench.mjs failed" >&2; status=1; }
done
exit $status
