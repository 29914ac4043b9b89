#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time. Fails on any crash, hang, leak or sanitizer report.
#
# The core sources (every folder of the core) are compiled once into
# build-fuzz/libcore.a, instrumented for coverage; an object is compiled again
# only when its source or any core header is newer. Each target links against
# that archive and takes what it needs.
#
# Seeds and dictionary of a target NAME (fuzz/NAME.cpp):
#   fuzz/seeds-NAME/  its seeds, when the folder exists; the JSON reader
#                     targets share fuzz/seeds/
#   fuzz/NAME.dict    its libFuzzer dictionary, when the file exists
#   fuzz/NAME.flags   more libFuzzer flags on one line, when the file exists
# Each target keeps what it finds in build-fuzz/corpus-NAME/ and logs to
# build-fuzz/NAME.log.
#
# Usage: scripts/test-fuzz.sh [seconds per target, default 30]
# FUZZ_JOBS: how many compilers and targets run at once (default: the number
# of cores); every target gets its full time either way.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-30}
out=build-fuzz
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -ge 1 ] || jobs=1
mkdir -p "$out/obj"

cxx=clang++
command -v "$cxx" >/dev/null || cxx=clang++-14

folders=(base store documents backup app assistant)
includes=()
for f in "${folders[@]}"; do [ -d "core/$f" ] && includes+=("-Icore/$f"); done

# ---- What CMake generates for the core: the version header and the icon ----
# Written here the same way, so that this script needs no CMake build.
mkdir -p "$out/generated"
version=$(sed -n 's/^project(tidewell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "== fuzz: no project version in CMakeLists.txt"; exit 1; }
sed "s/@PROJECT_VERSION@/$version/" core/base/version.h.in >"$out/generated/version.h.new"
cmp -s "$out/generated/version.h.new" "$out/generated/version.h" 2>/dev/null ||
  mv "$out/generated/version.h.new" "$out/generated/version.h"
rm -f "$out/generated/version.h.new"
if [ ! -e "$out/generated/app_icon.cpp" ] || [ icons/32x32.png -nt "$out/generated/app_icon.cpp" ] ||
  [ tools/embed_icon.cpp -nt "$out/generated/app_icon.cpp" ]; then
  c++ -std=c++20 -O1 tools/embed_icon.cpp -lz -o "$out/embed_icon"
  "$out/embed_icon" icons/32x32.png "$out/generated/app_icon.cpp"
fi
includes+=("-I$out/generated")
common=(-std=c++20 -O1 -g -fno-omit-frame-pointer "${includes[@]}" -fno-sanitize-recover=all)
# libzip is not the core's: backup_folder opens the core's archives with it,
# as an independent reader (scripts/setup.sh --test-tools installs it).
libs=(-lsqlite3)
for pkg in icu-uc icu-i18n libzip nettle zlib; do
  if pkg-config --exists "$pkg" 2>/dev/null; then
    read -r -a more <<<"$(pkg-config --libs "$pkg")"
    libs+=("${more[@]}")
  fi
done

# ---- The core archive ----
sources=()
for f in "${folders[@]}"; do
  for src in core/"$f"/*.cpp; do [ -e "$src" ] && sources+=("$src"); done
done
sources+=("$out/generated/app_icon.cpp")
stale=()
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/${src//\//_}.o"
  objects+=("$obj")
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find core -name '*.h' -newer "$obj" -print -quit)" ]; then
    stale+=("$src")
  fi
done
echo "== fuzz: compiling ${#stale[@]} of ${#sources[@]} core sources"
if [ ${#stale[@]} -gt 0 ]; then
  # One compiler per core, each given "SOURCE -o OBJECT".
  for src in "${stale[@]}"; do printf '%s\n' "$src" -o "$out/obj/${src//\//_}.o"; done |
    xargs -P "$jobs" -n 3 "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link,address,undefined -c
fi
rm -f "$out/libcore.a"
ar rcs "$out/libcore.a" "${objects[@]}"

# ---- The targets, built at once ----
targets=()
for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
pids=()
for name in "${targets[@]}"; do
  echo "== fuzz $name: building"
  "$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined "fuzz/$name.cpp" "$out/libcore.a" "${libs[@]}" \
    -o "$out/$name" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { echo "== fuzz: a target did not build"; exit 1; }

# ---- Running them ----
seeds_of() {
  case $1 in
    text_reader | value_reader) echo "$top/fuzz/seeds" ;;
    *) if [ -d "fuzz/seeds-$1" ]; then echo "$top/fuzz/seeds-$1"; fi ;;
  esac
}

run() {
  local name=$1 seeds=() extra=()
  if [ -n "$(seeds_of "$name")" ]; then seeds=("$(seeds_of "$name")"); fi
  if [ -f "fuzz/$name.flags" ]; then read -r -a extra <"fuzz/$name.flags"; fi
  if [ -f "fuzz/$name.dict" ]; then extra+=(-dict="$top/fuzz/$name.dict"); fi
  mkdir -p "$out/corpus-$name"
  # A failure (crash, sanitizer report, timeout, out of memory) exits non-zero.
  # A smaller quarantine than ASan's 256 MB keeps the targets that go through
  # SQLite (thousands of small allocations a run) from spending most of their
  # time on fresh pages; freed memory still waits 64 MB before reuse.
  (cd "$out" && ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1 \
    "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 ${extra[@]+"${extra[@]}"} "corpus-$name" ${seeds[@]+"${seeds[@]}"} >"$name.log" 2>&1)
}

report() {
  local name=$1 status=$2
  if [ "$status" != 0 ]; then
    tail -n 60 "$out/$name.log"
    echo "== fuzz $name: FAILED (log: $out/$name.log)"
    return 1
  fi
  echo "== fuzz $name: $(grep -E '^stat::number_of_executed_units' "$out/$name.log" | awk '{print $2}') runs," \
    "$(grep -oE 'cov: [0-9]+' "$out/$name.log" | tail -n 1)"
}

failed=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for name in "${batch[@]}"; do
    echo "== fuzz $name: running ${seconds}s"
    run "$name" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    status=0
    wait "${pids[$k]}" || status=$?
    report "${batch[$k]}" "$status" || failed=1
  done
done
[ "$failed" = 0 ] || exit 1
echo "== fuzz: no crash, hang or sanitizer report"
