#!/usr/bin/env bash
# End-to-end benchmark of nebcsv on a large synthetic recording.
#
#   bash bench/e2e_bench.sh [--dir DIR] [--build DIR] [--runs N] [--frames N] [--to-file] [--keep] [--reuse]
#
# Generates a recording with nebsynth (default 85000 frames of 0x6200 bytes,
# 2.1 GB, 400 buffers, 6000 parameters) in DIR (default /tmp/nebcsv-bench),
# then times nebcsv converting it with selections of 0, 50, 500 and 5000
# parameters, with and without -x, `nebtool convert` with the same
# selections, with and without --no-status, and `cat` of the recording to
# /dev/null as the input-path reference. Every case runs N times (default 3); the
# table shows medians. The CSV goes to /dev/null, so the figures are those
# of reading, decoding and formatting, not of the disk the CSV would go to;
# with --to-file it goes to DIR/out.csv, removed before every run.
# The dataset is removed at the end unless --keep is given; --reuse takes a
# dataset left by an earlier --keep run.
# After them, the HDF5 rows: 500 and 5000 parameters with status written by
# `nebtool convert` to DIR/out.h5 and, in the same run, to DIR/out.csv, with
# the file sizes, and the MAT rows (version 7 at 500 and 5000 parameters,
# 7.3 at 500) to DIR/out.mat; --hdf5-only runs the cat row and these alone.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=/tmp/nebcsv-bench
build=build
runs=3
frames=85000
keep=0
reuse=0
to_file=0
hdf5_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --to-file) to_file=1; shift ;;
    --reuse) reuse=1; keep=1; shift ;;
    --hdf5-only) hdf5_only=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

layout=(--buffers 400 --params 6000 --frame-size 0x6200 --seed 1)
selections=(0 50 500 5000)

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

mkdir -p "$dir"
expected_size=$((4198400 + frames * 0x6200))
if [ "$reuse" = 1 ] && [ -f "$dir/REC.01" ] && [ "$(stat -c %s "$dir/REC.01")" = "$expected_size" ]; then
  echo "reusing $dir/REC.01"
else
  rm -rf "$dir"/*
  start=$(date +%s.%N)
  "$nebsynth" --out "$dir" --frames "$frames" "${layout[@]}" --select 0
  echo "generated in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
fi
# One selection file per size: same seed and layout, so the same registry.
for n in "${selections[@]}"; do
  if [ ! -f "$dir/select_$n.cfg" ]; then
    "$nebsynth" --out "$dir/sel" --frames 1 "${layout[@]}" --select "$n" >/dev/null
    cp "$dir/sel/select.cfg" "$dir/select_$n.cfg"
    cmp -s "$dir/sel/registry.bin" "$dir/registry.bin" || { echo "registry differs for --select $n" >&2; exit 1; }
  fi
done
rm -rf "$dir/sel"
bytes=$(stat -c %s "$dir/REC.01")

# Runs a command `runs` times; prints "median_seconds peak_kib" (wall time
# from the clock, peak resident memory from /usr/bin/time).
measure() {
  local times=() peak=0 out
  for _ in $(seq "$runs"); do
    rm -f "$dir/out.csv" "$dir/out.h5" "$dir/out.mat"
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -o "$dir/time.txt" -f "%M" "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    out="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$dir/time.txt")"
    times+=("${out% *}")
    [ "${out#* }" -gt "$peak" ] && peak=${out#* }
  done
  printf '%s\n' "${times[@]}" | sort -g | awk -v peak="$peak" '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)], peak }'
}
if [ ! -x /usr/bin/time ]; then
  echo "needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi

cd "$dir"
read -r cat_s cat_kib < <(measure cat REC.01)
echo
csv=/dev/null
[ "$to_file" = 1 ] && csv=out.csv
echo "recording: $frames frames, $bytes bytes; $runs runs per case, medians; CSV to $csv"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
printf '| %-22s | %9s | %10s | %8s | %8s | %9s |\n' case seconds frames/s MB/s "x cat" "peak MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------------------ ----------- ------------ ---------- ---------- -----------
row() {
  awk -v name="$1" -v s="$2" -v kib="$3" -v f="$frames" -v b="$bytes" -v c="$cat_s" 'BEGIN {
    if (s <= 0) s = 0.005; if (c <= 0) c = 0.005;
    printf "| %-22s | %9.3f | %10.0f | %8.0f | %8.1f | %9.1f |\n", name, s, f / s, b / s / 1e6, s / c, kib / 1024 }'
}
row "cat REC.01" "$cat_s" "$cat_kib"
for n in "${selections[@]}"; do
  [ "$hdf5_only" = 1 ] && break
  for flags in "" "-x"; do
    read -r s kib < <(measure "$nebcsv" $flags "select_$n.cfg" registry.bin REC.01 "$csv")
    row "nebcsv${flags:+ $flags} $n params" "$s" "$kib"
  done
  for flags in "" "--no-status"; do
    read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select "select_$n.cfg" \
      -o "$csv" --quiet $flags)
    row "convert${flags:+ -n} $n params" "$s" "$kib"
  done
done

# HDF5 output against CSV output to a file, in the same run.
echo
printf '| %-22s | %9s | %10s | %8s | %9s | %9s |\n' case seconds frames/s "x cat" "peak MiB" "file MB"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------------------ ----------- ------------ ---------- ----------- -----------
file_row() {
  awk -v name="$1" -v s="$2" -v kib="$3" -v f="$frames" -v c="$cat_s" -v size="$4" 'BEGIN {
    if (s <= 0) s = 0.005; if (c <= 0) c = 0.005;
    printf "| %-22s | %9.3f | %10.0f | %8.1f | %9.1f | %9.1f |\n", name, s, f / s, s / c, kib / 1024, size / 1e6 }'
}
if "$nebtool" convert --help | grep -- --hdf5-layout >/dev/null; then
  for n in 500 5000; do
    read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select "select_$n.cfg" -o out.csv --quiet)
    file_row "convert CSV $n params" "$s" "$kib" "$(stat -c %s out.csv)"
    for layout in columns table; do
      # An HDF5 compound type's description holds about 1,000 parameters with statuses.
      [ "$layout" = table ] && [ "$n" = 5000 ] && continue
      read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select "select_$n.cfg" -o out.h5 \
        --quiet --hdf5-layout "$layout")
      file_row "HDF5 $layout $n params" "$s" "$kib" "$(stat -c %s out.h5)"
    done
  done
else
  echo "(this nebtool has no HDF5 output)"
fi
if "$nebtool" convert --help | grep -- --mat-version >/dev/null && "$nebtool" convert REC.01 --registry registry.bin \
  --select select_0.cfg --to 1 -o probe.mat --quiet 2>/dev/null; then
  for n in 500 5000; do
    for version in 7 7.3; do
      [ "$version" = 7.3 ] && [ "$n" = 5000 ] && continue
      read -r s kib < <(measure "$nebtool" convert REC.01 --registry registry.bin --select "select_$n.cfg" -o out.mat \
        --quiet --mat-version "$version")
      file_row "MAT $version $n params" "$s" "$kib" "$(stat -c %s out.mat)"
    done
  done
else
  echo "(this nebtool has no MAT output)"
fi
rm -f "$dir/out.csv" "$dir/out.h5" "$dir/out.mat" "$dir/probe.mat" "$dir/probe.mat.summary.json"
