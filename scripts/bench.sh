#!/usr/bin/env bash
# Builds Tidewell and runs every benchmark program; each prints its figures as
# lines "FIGURE <name> <value> <unit>".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh --test-tools
cd build
for b in bench/*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "./$b"
done
for extra in "$top"/scripts/bench-*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
