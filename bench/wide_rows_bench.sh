#!/usr/bin/env bash
# Peak memory of nebcsv at a very wide selection.
#
#   bash bench/wide_rows_bench.sh [--dir DIR] [--build DIR] [--entries N] [--frames N] [--keep]
#
# Generates a small recording with nebsynth in DIR (default
# /tmp/nebcsv-wide), makes a selection of N entries (default 1000) that all
# name one Text parameter with DPSIZE 262144, so that each value shows 1 MiB
# and one frame's row is N MiB, converts it with nebcsv (default 3 frames,
# the CSV to /dev/null) and prints the seconds and the peak resident memory
# that /usr/bin/time reports, for N and for N / 2 entries.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=/tmp/nebcsv-wide
build=build
entries=1000
frames=3
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -x "$build/nebcsv" ] || [ ! -x "$build/nebtool" ] || [ ! -x "$build/nebsynth" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target nebcsv nebtool nebsynth -j"$jobs" >/dev/null
nebcsv=$(realpath "$build/nebcsv")
nebtool=$(realpath "$build/nebtool")
nebsynth=$(realpath "$build/nebsynth")

cleanup() { [ "$keep" = 1 ] || rm -rf "$dir"; }
trap cleanup EXIT
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
"$nebsynth" --out . --frames "$frames" --buffers 8 --params 200 --select 0 --seed 1 >/dev/null

# The first Text row of the registry listing: Func, Inst, Chan, Param.
key=$("$nebtool" registry registry.bin --type Text | grep -v -e '^#' -e '^type,' | head -1 | cut -d, -f3-6)
[ -n "$key" ] || { echo "no Text parameter in the generated registry" >&2; exit 1; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "recording: $frames frames; every entry Text ($key), DPSIZE 262144 (1 MiB shown)"
echo
printf '| %-8s | %9s | %9s |\n' entries seconds "peak MiB"
printf '|%s|%s|%s|\n' ---------- ----------- -----------
for n in "$entries" $((entries / 2)); do
  {
    echo "Func,Inst,Chan,Param,name,Ptype,PRate,DPADR,DPSIZE"
    for i in $(seq "$n"); do echo "$key,T$i,Text,0,0,262144"; done
  } >"wide_$n.csv"
  "$nebtool" consume make "wide_$n.csv" "wide_$n.cfg" --registry registry.bin >make.log 2>&1 ||
    { cat make.log >&2; exit 1; }
  start=$(date +%s.%N)
  /usr/bin/time -o time.txt -f "%M" "$nebcsv" "wide_$n.cfg" registry.bin REC.01 /dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v n="$n" -v a="$start" -v b="$end" -v kib="$(tail -1 time.txt)" \
    'BEGIN { printf "| %8d | %9.2f | %9.1f |\n", n, b - a, kib / 1024 }'
done
