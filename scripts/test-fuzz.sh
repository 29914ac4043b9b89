#!/usr/bin/env bash
# Builds the fuzz targets of the JSON readers with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time from the seeds in fuzz/seeds. Fails on any crash, hang, leak or
# sanitizer report.
# Usage: scripts/test-fuzz.sh [seconds per target, default 30]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-30}
out=build-fuzz
mkdir -p "$out"

cxx=clang++
command -v "$cxx" >/dev/null || cxx=clang++-14
flags=(-std=c++20 -O1 -g -Icore/base -Icore/store -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
sources=(core/base/json.cpp core/store/records.cpp core/store/quote.cpp core/base/text.cpp -licuuc)

# Build every target at once, then run them one after the other.
pids=()
for target in fuzz/*.cpp; do
  name=$(basename "$target" .cpp)
  echo "== fuzz $name: building"
  "$cxx" "${flags[@]}" "$target" "${sources[@]}" -o "$out/$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

for target in fuzz/*.cpp; do
  name=$(basename "$target" .cpp)
  mkdir -p "$out/corpus-$name"
  echo "== fuzz $name: running ${seconds}s"
  # A failure (crash, sanitizer report, timeout, out of memory) exits non-zero.
  (cd "$out" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "corpus-$name" "$top/fuzz/seeds" 2>"$name.log") || {
    tail -n 60 "$out/$name.log"
    echo "== fuzz $name: FAILED (log: $out/$name.log)"
    exit 1
  }
  grep -E "^stat::number_of_executed_units" "$out/$name.log" || true
done
echo "== fuzz: no crash, hang or sanitizer report"
