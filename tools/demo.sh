#!/usr/bin/env bash
# Builds nebcsv, nebtool and the sample generator, writes a small synthetic
# dataset into sample/, picks parameters from its registry, makes a
# selection file of them, converts the recording with nebcsv (the compatible
# rows, with the column names put on) and with nebtool convert (a CSV that
# standard readers load), finds parameters by name in the dataset's
# dictionary and picks a selection from it by pattern, and, where the Python
# module is built, reads the picked parameters into a DataFrame.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --build
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build --target nebcsv nebtool nebsynth -j"$jobs" >/dev/null
python_module=0
if grep -q '^NEBCSV_WITH_PYTHON:BOOL=ON' build/CMakeCache.txt; then
  cmake --build build --target nebcsv_python -j"$jobs" >/dev/null
  python_module=1
fi

rm -rf sample
build/nebsynth --out sample --frames 800 --buffers 16 --params 120 --select 8 --dict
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
# By name: what the dictionary holds about altitude, and a selection of the
# first air data computer's parameters and the first engine's, by pattern.
../build/nebtool find altitude --dict dictionary.csv --registry registry.bin >found.csv
../build/nebtool consume make --dict dictionary.csv --pick 'ADC1_*' --pick '*_ENG1' picked.cfg --registry registry.bin
# The compatible converter: nebcsv's own rows, as existing scripts read
# them, and their column names.
../build/nebcsv mine.cfg DATASET REC.01 REC_nebcsv.csv >console.txt
../build/nebtool columns mine.cfg >header.csv
cat header.csv REC_nebcsv.csv >REC_nebcsv_named.csv
# The CSV for standard readers: a header line, typed fields, ISO times.
../build/nebtool convert REC.01 --registry DATASET --select mine.cfg -o REC.csv --time iso

echo
echo "Parameter list sample/mine.csv, as the selection file holds it (nebtool consume show):"
../build/nebtool consume show mine.cfg
echo
echo "Parameters about altitude in sample/dictionary.csv (nebtool find altitude):"
cat found.csv
echo
echo "Picked by name (nebtool consume make --pick 'ADC1_*' --pick '*_ENG1'):"
../build/nebtool consume show picked.cfg
echo
echo "First rows of sample/REC.csv (nebtool convert; status 12: no checked data yet, 0: valid, plus 1-3 from the value's Status parameter):"
sed -n '1,5p' REC.csv
echo "..."
sed -n '401p' REC.csv
echo "Frame 400 as nebcsv writes it (sample/REC_nebcsv.csv):"
sed -n '401p' REC_nebcsv.csv
if [ "$python_module" = 1 ] && /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
  echo
  echo "The first air data computer's parameters in Python (PYTHONPATH=build/python):"
  PYTHONPATH=../build/python /usr/bin/python3 -c '
import nebcsv
df = nebcsv.open("REC.01").to_dataframe(pick="ADC1_*")
print(df.iloc[:, :6].tail(3).to_string())
print("units:", dict(list(df.attrs["units"].items())[:3]))'
fi
echo
echo "Files in $(pwd):"
echo "  REC.01         recording (dataset header, embedded registry, 800 frames)"
echo "  registry.bin   registry file (the same registry as the embedded one)"
echo "  registry.csv   its parameter rows (nebtool registry)"
echo "  mine.csv       the parameter list; mine.cfg the selection file made from it"
echo "  dictionary.csv names, units, descriptions and labels of the parameters;"
echo "                 found.csv what nebtool find found there; picked.cfg picked by name"
echo "  REC.csv        the conversion for CSV readers (nebtool convert; pandas.read_csv loads it)"
echo "  REC_nebcsv.csv nebcsv's rows; header.csv their column names (nebtool columns);"
echo "                 REC_nebcsv_named.csv both together (pandas: skipinitialspace=True)"
echo "  select.cfg     the generator's own selection file of 8 parameters"
echo "  NEB_log.txt    run log; config_log.txt how each parameter was resolved; console.txt"
