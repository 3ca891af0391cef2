#!/usr/bin/env bash
# One task of a campaign: converts line LINE of the recording list.
#
#   task.sh NEBTOOL LIST LINE ROOT OUTDIR [convert options]
#
# The recording ROOT/DIR/NAME.01 goes to OUTDIR/DIR/NAME.csv (another
# extension with NEBCSV_CAMPAIGN_SUFFIX, e.g. .h5); its messages are
# appended to OUTDIR/logs/task-LINE.log. A run that fails leaves
# OUT.failed ("EXIT<TAB>RECORDING", which 'nebtool campaign summary'
# reports); one that succeeds removes it. The exit status is nebtool's:
# 0 done, 2 bad input (do not retry), 3 output error (retry), 130/143
# stopped (requeue).
set -uo pipefail
[ $# -ge 5 ] || {
  echo "usage: $0 NEBTOOL LIST LINE ROOT OUTDIR [convert options]" >&2
  exit 1
}
nebtool=$1 list=$2 line=$3 root=$4 outdir=$5
shift 5
recording=$(sed -n "${line}p" "$list")
if [ -z "$recording" ]; then
  echo "$0: $list has no line $line" >&2
  exit 1
fi
relative=${recording#"$root"}
relative=${relative#/}
output=$outdir/${relative%.*}${NEBCSV_CAMPAIGN_SUFFIX:-.csv}
mkdir -p "$(dirname "$output")" "$outdir/logs"
log=$outdir/logs/task-$line.log
(
  echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) $(hostname -s) task $line: $recording -> $output"
  "$nebtool" convert "$recording" -o "$output" "$@"
  status=$?
  echo "# exit status $status"
  exit $status
) >>"$log" 2>&1
status=$?
if [ $status -eq 0 ]; then
  rm -f "$output.failed"
else
  printf '%s\t%s\n' "$status" "$recording" >"$output.failed"
fi
exit $status
