#!/usr/bin/env bash
# The Windows build: cross-builds every program and test with MinGW-w64
# (build-windows/, cmake/mingw-w64-x86_64.cmake), runs the tests under Wine,
# and then, when the Linux build (build/) is there, runs its end-to-end
# comparisons: each case once with build/nebcsv and once with
# build-windows/nebcsv.exe under Wine, the bytes of both compared.
#
# Wine runs headless (console programs need no display), quietly, in a
# throwaway prefix inside the build directory; its wineserver is kept
# running for the whole script so that each test process starts quickly.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for program in x86_64-w64-mingw32-g++-posix wine wineserver wineboot; do
  if ! command -v "$program" >/dev/null; then
    echo "test-windows: $program not found (tools/setup.sh installs it)" >&2
    exit 1
  fi
done

export WINEPREFIX=$PWD/build-windows/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine)
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Makes the prefix and starts Wine's own services now, detached from the
# test processes (whose output pipes they would otherwise hold open).
wineboot -i </dev/null >/dev/null 2>&1

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DNEBCSV_BUILD_BENCH=OFF -DNEBCSV_USE_LIBDEFLATE=OFF
cmake --build build-windows -j"$jobs"
# Wine itself now and then fails to start a process (status 1, no output,
# before the program runs): each test gets a second try here, and only here.
ctest --test-dir build-windows --output-on-failure -j"$jobs" --repeat until-pass:2

if [ -x build/nebcsv ]; then
  NEBCSV_WINDOWS_EXE=$PWD/build-windows/nebcsv.exe NEBCSV_WINE=$wine \
    ctest --test-dir build --output-on-failure -j"$jobs" --no-tests=error -R 'WindowsBuild' \
    --repeat until-pass:2
fi
