#!/usr/bin/env bash
# nebtool plot against nebtool convert on the same recording and selection.
#
#   bash bench/plot_bench.sh [--dir DIR] [--build DIR] [--runs N] [--frames N] [--params N]
#                            [--widths "N ..."] [--keep]
#
# Generates a recording with nebsynth (default 40000 frames of 0x6200 bytes,
# 1 GB, 400 buffers, 6000 parameters, with checksum errors, stale words and
# gaps) and a selection of N parameters (default 20) in DIR (default
# /tmp/nebcsv-plot-bench), then times, N runs each (default 3, medians):
# cat of the recording (the input path), nebtool convert of the selection
# to a CSV file and to /dev/null, and nebtool plot of the same selection to
# an HTML page. Then the plot of the registry's first N parameters for each
# of --widths (default "500 3000 5000"), on all cores and on one: seconds,
# peak resident memory and the page's size. The dataset is removed at the
# end unless --keep is given.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=/tmp/nebcsv-plot-bench
build=build
runs=3
frames=40000
params=20
widths="500 3000 5000"
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --params) params=$2; shift 2 ;;
    --widths) widths=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi

if [ ! -x "$build/nebtool" ] || [ ! -x "$build/nebsynth" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target nebtool nebsynth -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
nebtool=$(realpath "$build/nebtool")
nebsynth=$(realpath "$build/nebsynth")

cleanup() { [ "$keep" = 1 ] || rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir"
rm -rf "${dir:?}"/*
"$nebsynth" --out "$dir" --frames "$frames" --buffers 400 --params 6000 --select "$params" --seed 1 \
  --checksum-errors 0.001 --stale 0.001 --gaps 5 >/dev/null
bytes=$(stat -c %s "$dir/REC.01")

# Runs a command `runs` times; prints "median_seconds peak_kib".
measure() {
  local times=() peak=0
  for _ in $(seq "$runs"); do
    local start end kib
    start=$(date +%s.%N)
    /usr/bin/time -o "$dir/time.txt" -f "%M" "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    kib=$(tail -1 "$dir/time.txt")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v peak="$peak" '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)], peak }'
}

cd "$dir"
echo "recording: $frames frames, $bytes bytes, $params parameters; $runs runs per case, medians"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
printf '| %-26s | %9s | %10s | %9s | %10s |\n' case seconds frames/s "peak MiB" "output KB"
printf '|%s|%s|%s|%s|%s|\n' ---------------------------- ----------- ------------ ----------- ------------
row() {
  local size=""
  [ -n "$4" ] && [ -f "$4" ] && size=$(stat -c %s "$4")
  awk -v name="$1" -v s="$2" -v kib="$3" -v f="$frames" -v out="$size" 'BEGIN {
    if (s <= 0) s = 0.005
    printf "| %-26s | %9.3f | %10.0f | %9.1f | %10s |\n", name, s, f / s, kib / 1024, out == "" ? "" : sprintf("%.0f", out / 1000) }'
}
read -r s kib < <(measure cat REC.01)
row "cat REC.01" "$s" "$kib" ""
read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select select.cfg -o out.csv --quiet)
row "convert to out.csv" "$s" "$kib" out.csv
read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select select.cfg -o /dev/null --quiet)
row "convert to /dev/null" "$s" "$kib" ""
read -r s kib < <(measure "$nebtool" plot REC.01 --registry registry.bin --select select.cfg -o plot.html)
row "plot to plot.html" "$s" "$kib" plot.html

# The plot of wide selections: the registry's first N parameter rows as a
# parameter list.
echo
printf '| %-10s | %-5s | %9s | %9s | %10s |\n' parameters cores seconds "peak MiB" "page MB"
printf '|%s|%s|%s|%s|%s|\n' ------------ ------- ----------- ----------- ------------
for width in $widths; do
  "$nebtool" registry registry.bin | grep -v '^#' | tail -n +2 |
    awk -F, -v n="$width" 'NR <= n { print $3 ", " $4 ", " $5 ", " $6 ", p" NR }' >"list_$width.csv"
  for cores in all 1; do
    threads=$([ "$cores" = 1 ] && echo 1 || nproc)
    read -r s kib < <(NEBCSV_THREADS=$threads measure "$nebtool" plot REC.01 --registry registry.bin \
      --list "list_$width.csv" -o "plot_$width.html")
    awk -v w="$width" -v c="$threads" -v s="$s" -v kib="$kib" -v out="$(stat -c %s "plot_$width.html")" 'BEGIN {
      printf "| %-10s | %-5s | %9.3f | %9.1f | %10.1f |\n", w, c, s, kib / 1024, out / 1e6 }'
  done
done
