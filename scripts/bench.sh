#!/usr/bin/env bash
# Builds Tidewell and runs every benchmark program; each prints its figures as
# lines "FIGURE <name> <value> <unit>". A failing benchmark is reported and
# the others still run; the script fails at the end when any did.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh --test-tools || exit 1
failed=()
cd build
for b in bench/*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "./$b" || { echo "== $b FAILED" >&2; failed+=("$b"); }
done
for extra in "$top"/scripts/bench-*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra" || { echo "== $extra FAILED" >&2; failed+=("$extra"); }
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed benchmarks: ${failed[*]}" >&2
  exit 1
fi
