#!/usr/bin/env bash
# Installs what a Debian machine is missing to build and test Tidewell, then
# configures and builds it. Safe to run again: it only installs what is absent.
# Usage: scripts/setup.sh [--test-tools]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

packages=(cmake ninja-build g++ pkg-config libsqlite3-dev nlohmann-json3-dev
  nettle-dev libbrotli-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-core)
# Node.js and npm build the interface and run the document renderer
# (build/bin/tidewell-pdf-node is a link to the system's node); a machine that has
# them already, from whatever source, keeps its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# libzip is the tests' own reader of the backup archives (the program writes
# them itself).
if [ "${1:-}" = "--test-tools" ]; then
  packages+=(libzip-dev webkit2gtk-driver xvfb xauth imagemagick poppler-utils sqlite3 clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "== Debian packages: all present"
fi

if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    echo "== installing npm packages (npm ci)"
    (cd ui && npm ci --no-audit --no-fund)
  else
    echo "== npm packages: up to date"
  fi
fi

if [ -f ui/package.json ]; then
  # The window shell embeds ui/dist when it is built, so the interface comes first.
  echo "== building the interface (ui/dist)"
  (cd ui && npm run build)
fi

echo "== configuring and building (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
