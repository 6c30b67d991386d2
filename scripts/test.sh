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
# Browser test files at once: each starts the sanitizer-built executable,
# the doubles and a browser, about two cores' worth while it loads a page,
# and each has its own folders and ports.
browser_files=$((jobs / 2 > 0 ? jobs / 2 : 1))

# The tests' temporary folders live in memory where the machine has a
# tmpfs: CTest alone creates some hundred thousand small files, and on disk
# each waits for the journal behind whatever else is being written.
test_tmp=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  test_tmp=$(mktemp -d /dev/shm/vantro-tests-XXXXXX)
  export TMPDIR=$test_tmp
fi

# A phase that runs beside the others at the lowest priority, in the
# processor time they leave idle while they wait on servers, child processes
# and the browser (CTest alone keeps two cores only about 60 % busy). It
# still competes for memory and the disk, which is one reason the tests'
# temporary folders are in memory. Its output goes to its own log, printed
# whole when it fails.
background_pid=""
background_name=""
background_log=""
background() {
  background_name=$1 background_log=$2
  shift 2
  echo "== $background_name (beside the next phases, output in $background_log) =="
  # A session of its own, so that a failed run ends the whole build with it.
  # Where the kernel groups processes by session for its scheduler, a new
  # session is a new group that competes with the tests' group as an equal
  # whatever its processes' nice value says: the group itself is given the
  # lowest priority too.
  setsid bash -c 'echo 19 2>/dev/null >/proc/self/autogroup || true
    start=$SECONDS; nice -n 19 "$@"; status=$?
    echo $((SECONDS - start)) >"$0.seconds"; exit $status' "$background_log" "$@" >"$background_log" 2>&1 &
  background_pid=$!
}
wait_background() {
  [ -n "$background_pid" ] || return 0
  local status=0 line
  wait "$background_pid" || status=$?
  background_pid=""
  line=$(printf '%-22s %5s s%s' "$background_name" "$(cat "$background_log.seconds" 2>/dev/null || echo '?')" \
    "$([ $status -eq 0 ] || echo "  (failed: exit $status)")")
  phase_times+=("$line")
  echo "== $line"
  if [ $status -ne 0 ]; then
    cat "$background_log"
  fi
  return $status
}
stop_background() {
  if [ -n "$background_pid" ]; then
    kill -- "-$background_pid" 2>/dev/null || true
    wait "$background_pid" 2>/dev/null || true
  fi
}
trap 'stop_background; [ -z "$test_tmp" ] || rm -rf "$test_tmp"; print_phase_times' EXIT

phase "packages" bash scripts/deps.sh

# Both builds use Ninja: with it a target's sources compile while the
# libraries it links are still being compiled, where Make builds the
# sanitizer build's targets one layer after another and leaves most of
# eight cores idle at each layer's end. A folder configured for another
# generator by an older checkout is made again.
for folder in build/test build/release-check; do
  if [ -f "$folder/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$folder/CMakeCache.txt"; then
    rm -rf "$folder"
  fi
done

# The tests' build: sanitizers on, warnings as errors, each target's sources
# compiled in batches. Its debug information is line tables only: enough for
# every sanitizer report and failed assertion to name its file and line, at
# a tenth less compile time than full information. The benchmarks are built
# (and their warnings checked) by the release configuration below, where
# their figures mean something.
phase "configure (test)" cmake -G Ninja -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVANTRO_SANITIZE=ON -DVANTRO_WERROR=ON -DVANTRO_BUILD_BENCHMARKS=OFF -DVANTRO_UNITY_BUILD=ON
phase "build (test)" cmake --build build/test -j "$jobs"

# The release configuration is built too, with warnings as errors: the
# optimiser sees (and warns about) code the debug build never inlines. Its
# benchmarks are the ones to run by hand. Nothing below runs its output, so
# it is built beside the tests, in the time they leave idle. Its batches
# hold eight files: in one of sixteen, GCC 12 inlines the JSON library's
# iterators far enough at -O2 to report null dereferences that cannot
# happen, and the time it would save is time the tests leave idle anyway.
mkdir -p build
background "build (release)" build/release-check.log bash -c "
  cmake -G Ninja -S . -B build/release-check -DCMAKE_BUILD_TYPE=Release -DVANTRO_WERROR=ON \
    -DVANTRO_BUILD_TESTS=OFF -DVANTRO_UNITY_BUILD=ON -DVANTRO_UNITY_BATCH_SIZE=8 &&
  cmake --build build/release-check -j $jobs"

phase "ctest" ctest --test-dir build/test --output-on-failure -j "$jobs"

# The page: its lint and unit tests, then the whole road in Chromium against
# the executable's serve mode and the cloud doubles' process. The build above
# already ran `npm ci`.
phase "lint + vitest" bash -c 'cd web && npm test'
phase "browser tests" bash -c 'cd web && VANTRO_EXECUTABLE="$PWD/../build/test/vantro" \
  VANTRO_TEST_DOUBLES="$PWD/../build/test/vantro_test_doubles" VANTRO_E2E_FILES='"$browser_files"' npm run e2e'
wait_background
