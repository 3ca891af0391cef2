#!/usr/bin/env bash
# Builds nebcsv, nebtool and the sample generator, writes a small synthetic
# dataset into sample/, picks parameters from its registry, makes a
# selection file of them, converts the recording and puts the column names
# on the CSV.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target nebcsv nebtool nebsynth -j"$jobs" >/dev/null

rm -rf sample
build/nebsynth --out sample --frames 800 --buffers 16 --params 120 --select 8
cd sample

../build/nebtool recording REC.01
echo

# Every parameter row of the registry, as CSV after the '#' header lines.
../build/nebtool registry registry.bin >registry.csv
# Three Float and two Int parameters, named by hand as a user would.
{
  echo "Func,Inst,Chan,Param,name"
  grep '^Float,' registry.csv | head -3 | awk -F, '{printf "%s,%s,%s,%s,SPEED_%d\n", $3, $4, $5, $6, NR}'
  grep '^Int,' registry.csv | head -2 | awk -F, '{printf "%s,%s,%s,%s,COUNT_%d\n", $3, $4, $5, $6, NR}'
} >mine.csv
../build/nebtool consume make mine.csv mine.cfg --registry registry.bin
../build/nebcsv mine.cfg DATASET REC.01 REC.csv >console.txt
../build/nebtool columns mine.cfg >header.csv
cat header.csv REC.csv >REC_named.csv

echo
echo "Parameter list sample/mine.csv, as the selection file holds it (nebtool consume show):"
../build/nebtool consume show mine.cfg
echo
echo "First rows of sample/REC_named.csv (status 0x0c: no checked data yet, 0x00: valid):"
sed -n '1p;3,6p' REC_named.csv
echo "..."
sed -n '402p' REC_named.csv
echo
echo "Files in $(pwd):"
echo "  REC.01         recording (dataset header, embedded registry, 800 frames)"
echo "  registry.bin   registry file (the same registry as the embedded one)"
echo "  registry.csv   its parameter rows (nebtool registry)"
echo "  mine.csv       the parameter list; mine.cfg the selection file made from it"
echo "  REC.csv        converted rows; header.csv their column names (nebtool columns)"
echo "  REC_named.csv  both together, for any CSV reader (pandas: skipinitialspace=True)"
echo "  select.cfg     the generator's own selection file of 8 parameters"
echo "  NEB_log.txt    run log; config_log.txt how each parameter was resolved; console.txt"
