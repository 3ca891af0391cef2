#!/usr/bin/env bash
# Converts every recording under ROOT into OUTDIR with GNU parallel: one job
# per recording on the local processors or on other hosts, then one summary
# table.
#
#   tools/campaign/parallel.sh ROOT OUTDIR [convert options]
#   NEBCSV_PARALLEL_OPTIONS='--sshlogin 4/host1,4/host2 --workdir .' \
#     tools/campaign/parallel.sh flights/ out/ --registry DATASET --select air.cfg
#
# OUTDIR/recordings.txt is 'nebtool campaign list ROOT'; job N converts its
# line N (task.sh), NEBCSV_JOBS at once (default: one per processor, with
# NEBCSV_THREADS=1 in each). OUTDIR/logs/joblog is parallel's --joblog; run
# again, the script takes --resume-failed: the jobs that succeeded are not
# run again, the failed ones are (a changed list of recordings starts a new
# joblog; remove the joblog to look at every recording again, which with
# --skip-if-done converts only those whose inputs changed). With --sshlogin the hosts need the same
# paths (a shared file system) and nebtool at the same place, or on PATH.
# NEBCSV_PARALLEL_OPTIONS adds parallel options. Writes OUTDIR/summary.csv
# ('nebtool campaign summary') and names each failed job.
# Exit status: 0 when every job succeeded, else the highest exit status of a
# job (2: a recording is bad, 3: an output could not be written, 130 or 143:
# stopped), 1 when parallel itself failed.
set -euo pipefail
# shellcheck source=tools/campaign/common.sh
. "$(dirname "$0")/common.sh"
[ $# -ge 2 ] || {
  echo "usage: $0 ROOT OUTDIR [convert options]" >&2
  exit 1
}
root=$1 outdir=$2
shift 2
nebtool=$(find_nebtool)
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
previous=
[ ! -f "$outdir/recordings.txt" ] || previous=$(cat "$outdir/recordings.txt")
count=$(list_recordings "$nebtool" "$root" "$outdir")
if [ "$count" = 0 ]; then
  echo "$0: no recording under $root" >&2
  exit 1
fi
list=$outdir/recordings.txt
joblog=$outdir/logs/joblog
# The joblog's job numbers are lines of the list it was made with.
if [ -f "$joblog" ] && [ "$previous" != "$(cat "$list")" ]; then
  mv "$joblog" "$joblog.old"
  echo "$0: the list of recordings has changed: $joblog starts again (the last one is $joblog.old)" >&2
fi
threads=${NEBCSV_THREADS:-1}

# parallel's exit status is the number of failed jobs (up to 100), above
# 100 its own failure; the jobs' own statuses are in the joblog.
set +e
# shellcheck disable=SC2086
seq 1 "$count" | NEBCSV_THREADS=$threads parallel --jobs "${NEBCSV_JOBS:-100%}" --joblog "$joblog" \
  --resume-failed --env NEBCSV_THREADS ${NEBCSV_PARALLEL_OPTIONS:-} \
  --quote "$campaign_dir/task.sh" "$nebtool" "$list" {} "$root" "$outdir" "$@"
ran=$?
set -e

# The joblog: Seq Host Starttime JobRuntime Send Receive Exitval Signal
# Command; Seq is the line number (the input is 1 to COUNT), and the last
# entry of each counts.
worst=0
declare -A status_of
while IFS=$'\t' read -r line _ _ _ _ _ code signal _; do
  [[ $code =~ ^[0-9]+$ ]] || continue
  [ "$signal" = 0 ] || code=$((128 + signal))
  status_of[$line]=$code
done <"$joblog"
for ((line = 1; line <= count; line++)); do
  code=${status_of[$line]:-}
  if [ -z "$code" ]; then
    echo "$0: job $line ($(sed -n "${line}p" "$list")) did not run" >&2
    [ "$worst" -ne 0 ] || worst=1
  elif [ "$code" != 0 ]; then
    echo "$0: job $line ($(sed -n "${line}p" "$list")) failed: exit status $code; see $outdir/logs/task-$line.log" >&2
    [ "$code" -le "$worst" ] || worst=$code
  fi
done
if [ "$ran" -gt 100 ] && [ "$worst" -eq 0 ]; then worst=1; fi

if ! "$nebtool" campaign summary "$outdir" --recordings "$list" >"$outdir/summary.csv"; then
  [ "$worst" -ne 0 ] || worst=1
fi
echo "summary: $outdir/summary.csv" >&2
exit "$worst"
