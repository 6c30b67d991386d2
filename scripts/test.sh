#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# How long each phase took, printed as each ends and again at the end (also
# when a phase fails), so a change that slows the run shows at once.
phase_times=()
print_phase_times() {
  [ ${#phase_times[@]} -eq 0 ] && return
  echo "== phase times =="
  printf '%s\n' "${phase_times[@]}"
}
trap print_phase_times EXIT
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name =="
  "$@" || status=$?
  local line
  line=$(printf '%-22s %5d s%s' "$name" $((SECONDS - start)) "$([ $status -eq 0 ] || echo "  (failed: exit $status)")")
  phase_times+=("$line")
  echo "== $line"
  return $status
}

jobs=$(nproc)

phase "packages" bash scripts/deps.sh

# The tests' build: sanitizers on, warnings as errors, each target's sources
# compiled in batches. The benchmarks are built (and their warnings checked)
# by the release configuration below, where their figures mean something.
phase "configure (test)" cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DVANTRO_SANITIZE=ON -DVANTRO_WERROR=ON \
  -DVANTRO_BUILD_BENCHMARKS=OFF -DVANTRO_UNITY_BUILD=ON
phase "build (test)" cmake --build build/test -j "$jobs"
phase "ctest" ctest --test-dir build/test --output-on-failure -j "$jobs"

# The release configuration is built too, with warnings as errors: the
# optimiser sees (and warns about) code the debug build never inlines. Its
# benchmarks are the ones to run by hand.
phase "configure (release)" cmake -S . -B build/release-check -DCMAKE_BUILD_TYPE=Release -DVANTRO_WERROR=ON \
  -DVANTRO_BUILD_TESTS=OFF -DVANTRO_UNITY_BUILD=ON
phase "build (release)" cmake --build build/release-check -j "$jobs"

# The page: its lint and unit tests, then the whole road in Chromium against
# the executable's serve mode and the cloud doubles' process. The build above
# already ran `npm ci`.
phase "lint + vitest" bash -c 'cd web && npm test'
phase "browser tests" bash -c 'cd web && VANTRO_EXECUTABLE="$PWD/../build/test/vantro" \
  VANTRO_TEST_DOUBLES="$PWD/../build/test/vantro_test_doubles" npm run e2e'
