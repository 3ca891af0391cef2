# shellcheck shell=bash
# Shared by the campaign scripts (sourced): finding nebtool and listing the
# campaign's recordings.

campaign_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# $NEBTOOL, nebtool on PATH, or the one in the build folder of this tree.
find_nebtool() {
  if [ -n "${NEBTOOL:-}" ]; then
    printf '%s\n' "$NEBTOOL"
  elif command -v nebtool >/dev/null 2>&1; then
    command -v nebtool
  elif [ -x "$campaign_dir/../../build/nebtool" ]; then
    printf '%s\n' "$(cd "$campaign_dir/../../build" && pwd)/nebtool"
  else
    echo "$0: nebtool not found: set NEBTOOL, put it on PATH or build it into build/" >&2
    return 1
  fi
}

# The list of recordings, OUTDIR/recordings.txt; prints how many.
list_recordings() {
  local nebtool=$1 root=$2 outdir=$3
  mkdir -p "$outdir/logs"
  "$nebtool" campaign list "$root" >"$outdir/recordings.txt"
  wc -l <"$outdir/recordings.txt" | tr -d ' '
}
