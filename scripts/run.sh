#!/usr/bin/env bash
# Installs what is missing, builds the release binary and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVANTRO_WERROR=OFF -DVANTRO_BUILD_TESTS=OFF -DVANTRO_BUILD_BENCHMARKS=OFF
cmake --build build/release -j "$(nproc)"
exec build/release/vantro "$@"
