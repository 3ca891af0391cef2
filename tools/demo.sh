#!/usr/bin/env bash
# Builds nebcsv and the sample generator, writes a small synthetic dataset
# into sample/, converts it and shows the first rows of the CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target nebcsv nebsynth -j"$jobs" >/dev/null

rm -rf sample
build/nebsynth --out sample --frames 800 --buffers 16 --params 120 --select 8
cd sample
../build/nebcsv select.cfg DATASET REC.01 REC.csv >console.txt

echo
echo "Parameters, in column order: $(awk '/Index:/ {print $5}' config_log.txt | paste -sd' ')"
echo "First rows of sample/REC.csv (frame, IRIG day and time, then value and status per parameter;"
echo "status 0x0c: no checked data yet, 0x00: valid):"
sed -n '2,6p' REC.csv
echo "..."
sed -n '401p' REC.csv
echo
echo "Files in $(pwd):"
echo "  REC.01        recording (dataset header, embedded registry, 800 frames)"
echo "  registry.bin  registry file (the same registry as the embedded one)"
echo "  select.cfg    CONSUME selection file naming 8 parameters"
echo "  REC.csv       converted rows; config_log.txt how each parameter was resolved"
echo "  NEB_log.txt   run log; console.txt what nebcsv printed"
echo "Convert again: cd sample && ../build/nebcsv select.cfg DATASET REC.01 REC.csv"
