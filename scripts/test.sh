#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVANTRO_SANITIZE=ON -DVANTRO_WERROR=ON
cmake --build build/test -j "$(nproc)"
ctest --test-dir build/test --output-on-failure -j "$(nproc)"

# The page: its unit tests, then the whole road in Chromium against the
# executable's serve mode. The build above already ran `npm ci`.
(cd web && npm test)
(cd web && VANTRO_EXECUTABLE="$PWD/../build/test/vantro" npm run e2e)
