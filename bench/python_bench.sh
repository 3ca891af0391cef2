#!/usr/bin/env bash
# The Python module against the CSV route, and the memory of a chunked read.
#
#   bash bench/python_bench.sh [--dir DIR] [--build DIR] [--runs N] [--frames N] [--big-frames N] [--keep]
#
# First, a recording of N frames (default 40000, 0x6200 bytes each, 400
# buffers, 6000 parameters) and a selection of 500 of them. Times, best of
# `runs` (default 3):
#   - read():   rec.read(select=..., status=True), in the interpreter after
#               its imports and the open (whose time is shown apart);
#   - convert + read_csv: `nebtool convert ... -o out.csv`, then
#               pandas.read_csv(out.csv) (the two added);
#   - convert to /dev/null: `nebtool convert ... -o /dev/null`.
# Then a recording of --big-frames frames (default 120000, 3 GB) read with
# iter_chunks(max_bytes=16, 64 and 256 MiB), as arrays, masked arrays
# (mask_invalid=True), DataFrames and masked DataFrames: the peak resident
# memory above the interpreter's own after its imports (ru_maxrss), each in
# an interpreter of its own, and that peak less the run's own (the reading
# with rows=100). The recordings are removed at the end unless --keep is given.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=/tmp/nebcsv-python-bench
build=build
runs=3
frames=40000
big_frames=120000
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --big-frames) big_frames=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

python=/usr/bin/python3
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$python >/dev/null
cmake --build "$build" --target nebtool nebsynth nebcsv_python -j"$jobs" >/dev/null
nebtool=$(realpath "$build/nebtool")
nebsynth=$(realpath "$build/nebsynth")
export PYTHONPATH
PYTHONPATH=$(realpath "$build/python")

cleanup() { [ "$keep" = 1 ] || rm -rf "$dir"; }
trap cleanup EXIT
rm -rf "$dir"
mkdir -p "$dir"
layout=(--buffers 400 --params 6000 --frame-size 0x6200 --seed 1 --select 500)
"$nebsynth" --out "$dir/small" --frames "$frames" "${layout[@]}" >/dev/null
cd "$dir/small"

best() { sort -g | head -1; }
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
convert=("$nebtool" convert REC.01 --registry registry.bin --select select.cfg --quiet)

# The open (ring="auto" reads the frame numbers once) and the read apart.
times=$(for _ in $(seq "$runs"); do
  $python -c '
import time, numpy, nebcsv
start = time.perf_counter()
rec = nebcsv.open("REC.01", registry="registry.bin")
opened = time.perf_counter()
a = rec.read(select="select.cfg", status=True)
print(f"{time.perf_counter() - opened:.3f} {opened - start:.3f}")'
done | sort -g | head -1)
read_s=${times% *}
open_s=${times#* }
null_s=$(for _ in $(seq "$runs"); do seconds_of "${convert[@]}" -o /dev/null; done | best)
csv_s=$(for _ in $(seq "$runs"); do
  rm -f out.csv
  c=$(seconds_of "${convert[@]}" -o out.csv)
  p=$($python -c '
import time, pandas
start = time.perf_counter()
pandas.read_csv("out.csv")
print(f"{time.perf_counter() - start:.3f}")')
  awk -v c="$c" -v p="$p" 'BEGIN { printf "%.3f\n", c + p }'
done | best)
csv_mb=$(awk -v b="$(stat -c %s out.csv)" 'BEGIN { printf "%.0f", b / 1e6 }')
rm -f out.csv

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "recording: $frames frames, 500 parameters with status; best of $runs; CSV $csv_mb MB"
echo
printf '| %-32s | %8s | %12s |\n' case seconds "x read()"
printf '|%s|%s|%s|\n' ---------------------------------- ---------- --------------
for row in "read() 500 params + status:$read_s" "open(), ring auto:$open_s" \
  "convert to CSV + pandas.read_csv:$csv_s" "convert to /dev/null:$null_s"; do
  awk -v name="${row%%:*}" -v s="${row##*:}" -v r="$read_s" \
    'BEGIN { printf "| %-32s | %8.3f | %12.2f |\n", name, s, s / r }'
done

cd "$dir"
rm -rf small
"$nebsynth" --out "$dir/big" --frames "$big_frames" --segment-frames 40000 "${layout[@]}" >/dev/null
cd "$dir/big"
big_bytes=$(cat REC.* | wc -c)
echo
echo "big recording: $big_frames frames, $big_bytes bytes in $(ls REC.* | wc -l) segments"
# One interpreter per case: ru_maxrss is a process's peak. Every case
# imports pandas first, so the figures leave its import out alike.
chunked() {
  $python -c '
import resource, sys, time, numpy, pandas, nebcsv
form, mib = sys.argv[1], int(sys.argv[2])
def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
size = {"rows": 100} if form == "run" else {"max_bytes": mib << 20}
options = {"dataframe": form.startswith("DataFrame"), "mask_invalid": form.endswith("masked")}
base = peak_mib()
start = time.perf_counter()
rows = chunks = 0
with nebcsv.open("REC.01", registry="registry.bin") as rec:
    for chunk in rec.iter_chunks(select="select.cfg", **size, **options):
        rows += len(chunk["frame"])
        chunks += 1
peak = peak_mib() - base
seconds = time.perf_counter() - start
name, limit = ("rows=100: the run alone", "-") if form == "run" else (form, str(mib))
less_run = "-" if form == "run" else "%.0f" % (peak - float(sys.argv[3]))
print("| %-24s | %8s | %7d | %6d | %7.1f | %8.0f | %12s |" % (name, limit, rows, chunks, seconds, peak, less_run))
print("the interpreter after its imports: %.0f MiB" % base, file=sys.stderr)' "$@"
}
echo "iter_chunks(select=...): peak resident memory (ru_maxrss) above the interpreter's after its imports;"
echo "the last column leaves out the run's own (engine batches, registry), read with rows=100 (chunks below 1 MiB)."
run_line=$(chunked run 0 2>"$dir/base.txt")
cat "$dir/base.txt"
echo
run_mib=$(echo "$run_line" | awk -F'|' '{ gsub(/ /, "", $7); print $7 }')
printf '| %-24s | %8s | %7s | %6s | %7s | %8s | %12s |\n' form "max MiB" rows chunks seconds "peak MiB" "- run's own"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' -------------------------- ---------- --------- -------- --------- ---------- --------------
echo "$run_line"
for mib in 16 64 256; do
  for form in arrays "arrays masked" DataFrame "DataFrame masked"; do
    chunked "$form" "$mib" "$run_mib" 2>/dev/null
  done
done
