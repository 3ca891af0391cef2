#!/usr/bin/env bash
# Builds nebcsv with its tests and runs every test twice: in the Release
# build, and in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# NEBCSV_NO_SANITIZE=1 skips the second build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${NEBCSV_NO_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNEBCSV_SANITIZE=ON -DNEBCSV_BUILD_BENCH=OFF
  cmake --build build-sanitize -j"$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
fi
