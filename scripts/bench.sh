#!/usr/bin/env bash
# Builds Tidewell and runs every benchmark program; each prints its figures as
# lines "FIGURE <name> <value> <unit>". A failing benchmark is reported and
# the others still run; the script fails at the end when any did. Each
# program has an hour. TIDEWELL_BUILD_DIR names a build made beforehand, in
# place of setting up and building build/. The notebooks the benchmarks
# share live in bench-notebooks/ of the build for the run.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ -n "${TIDEWELL_BUILD_DIR:-}" ]; then
  TIDEWELL_BUILD_DIR=$(cd "$TIDEWELL_BUILD_DIR" && pwd) || exit 1
  export TIDEWELL_BUILD_DIR TIDEWELL_BINARY="${TIDEWELL_BINARY:-$TIDEWELL_BUILD_DIR/tidewell}"
else
  bash scripts/setup.sh --test-tools || exit 1
fi
failed=()
cd "${TIDEWELL_BUILD_DIR:-build}" || exit 1
# The large notebook is made once per run, by the first benchmark that needs
# it, and shared by the others (bench/notebook.h).
export TIDEWELL_BENCH_NOTEBOOKS="$PWD/bench-notebooks"
rm -rf "$TIDEWELL_BENCH_NOTEBOOKS" && mkdir -p "$TIDEWELL_BENCH_NOTEBOOKS" || exit 1
trap 'rm -rf "$TIDEWELL_BENCH_NOTEBOOKS"' EXIT
for b in bench/*; do
  [ -x "$b" ] || continue
  echo "== $b"
  timeout -k 30 3600 "./$b" || { echo "== $b FAILED" >&2; failed+=("$b"); }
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
