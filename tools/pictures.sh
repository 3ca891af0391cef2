#!/usr/bin/env bash
# The README's pictures: a nebsynth sample with faults (checksum errors,
# stale sequence words, gaps in the frame numbering), the page of five of
# its parameters (nebtool plot) and its health page (nebtool recording
# --html), and a PNG of each drawn by headless chromium, into docs/.
#
#   bash tools/pictures.sh [--build DIR]
#
# The sample is made in a temporary folder and removed at the end; the
# pages and the PNGs are the same bytes on every run (the PNGs as far as
# chromium draws them alike).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
  echo "pictures.sh: chromium is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi

if [ ! -x "$build/nebtool" ] || [ ! -x "$build/nebsynth" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target nebtool nebsynth -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
nebtool=$(realpath "$build/nebtool")
nebsynth=$(realpath "$build/nebsynth")
mkdir -p docs
docs=$(realpath docs)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 4000 frames (50 s at 80 frames/s), 12 message buffers.
"$nebsynth" --out "$work" --frames 4000 --buffers 12 --params 96 --select 4 --seed 5 \
  --checksum-errors 0.002 --stale 0.002 --gaps 3 --dict >/dev/null
cd "$work"
"$nebtool" plot REC.01 --registry DATASET --dict dictionary.csv \
  --pick FCC1_STATUS --pick ADC1_BARO_ALT --pick ADC1_CAS --pick IRU1_MODE --pick EGT_ENG1 \
  -o "$docs/plot.html" 2>/dev/null
"$nebtool" recording REC.01 --registry DATASET --dict dictionary.csv --html "$docs/recording.html" >/dev/null

shoot() {  # page, height
  "$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
    --screenshot="$docs/$1.png" --window-size=1200,"$2" "file://$docs/$1.html" >/dev/null 2>&1
}
shoot plot 1260
shoot recording 1150
ls -l "$docs"/plot.html "$docs"/plot.png "$docs"/recording.html "$docs"/recording.png
