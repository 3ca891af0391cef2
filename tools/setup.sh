#!/usr/bin/env bash
# Installs the Debian packages that building and testing nebcsv needs (for
# Linux, for the Windows cross build under Wine, and for fuzzing).
# `setup.sh --build` installs only what building the programs needs (the
# demo's use). Safe to run again: packages already present are left alone.
set -euo pipefail
pkgs=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev)
if [ "${1:-}" != "--build" ]; then
  pkgs+=(
    # the Windows cross build and its test run (tools/test-windows.sh)
    g++-mingw-w64-x86-64-posix googletest wine wine64
    # the fuzz targets (tools/fuzz.sh)
    clang libclang-rt-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
