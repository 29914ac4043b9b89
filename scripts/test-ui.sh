#!/usr/bin/env bash
# The interface's checks: TypeScript in strict mode, the unit and component
# tests (Vitest with jsdom), and the shape of the built interface in ui/dist
# that the window shell embeds (scripts/setup.sh builds it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top/ui"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
[ -f dist/index.html ] || npm run build
npm run typecheck
npx vitest run
node scripts/check-dist.mjs
