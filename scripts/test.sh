#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# The benchmarks are built (and their warnings checked) by the release
# configuration below, where their figures mean something.
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVANTRO_SANITIZE=ON -DVANTRO_WERROR=ON -DVANTRO_BUILD_BENCHMARKS=OFF
cmake --build build/test -j "$(nproc)"
ctest --test-dir build/test --output-on-failure -j "$(nproc)"

# The release configuration is built too, with warnings as errors: the
# optimiser sees (and warns about) code the debug build never inlines. Its
# benchmarks are the ones to run by hand.
cmake -S . -B build/release-check -DCMAKE_BUILD_TYPE=Release -DVANTRO_WERROR=ON -DVANTRO_BUILD_TESTS=OFF
cmake --build build/release-check -j "$(nproc)"

# The page: its unit tests, then the whole road in Chromium against the
# executable's serve mode and the cloud doubles' process. The build above
# already ran `npm ci`.
(cd web && npm test)
(cd web && VANTRO_EXECUTABLE="$PWD/../build/test/vantro" VANTRO_TEST_DOUBLES="$PWD/../build/test/vantro_test_doubles" npm run e2e)
