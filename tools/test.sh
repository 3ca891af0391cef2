#!/usr/bin/env bash
# Builds nebcsv with its tests and runs every test:
#   1. the Release build (build/);
#   2. the Windows cross build under Wine, and the end-to-end comparisons of
#      its nebcsv.exe with the Linux one (tools/test-windows.sh);
#   3. a build with AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. short fuzzing runs of every fuzz target, with clang and libFuzzer
#      (tools/fuzz.sh).
# NEBCSV_NO_WINDOWS=1 skips step 2, NEBCSV_NO_SANITIZE=1 step 3, and
# NEBCSV_FUZZ_SECONDS sets the fuzzing time per target (default 60, 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if [ "${NEBCSV_NO_WINDOWS:-0}" != "1" ]; then
  bash tools/test-windows.sh
fi

if [ "${NEBCSV_NO_SANITIZE:-0}" != "1" ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNEBCSV_SANITIZE=ON -DNEBCSV_BUILD_BENCH=OFF
  cmake --build build-sanitize -j"$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
fi

if [ "${NEBCSV_FUZZ_SECONDS:-60}" != "0" ]; then
  bash tools/fuzz.sh
fi
