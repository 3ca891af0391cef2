#!/usr/bin/env bash
# Converts every recording under ROOT into OUTDIR on a Slurm cluster: one
# job array task per recording, then one summary table.
#
#   tools/campaign/slurm-array.sh ROOT OUTDIR [convert options]
#   tools/campaign/slurm-array.sh flights/ out/ --registry DATASET --select air.cfg --skip-if-done
#
# OUTDIR/recordings.txt is 'nebtool campaign list ROOT'; array task N
# converts its line N (task.sh), at most NEBCSV_THROTTLE tasks at once
# (the array's % throttle, default 8), each with NEBCSV_CPUS_PER_TASK
# processors (default 3: the decode thread and two row workers; nebtool
# keeps to them, see SLURM_CPUS_PER_TASK).
# NEBCSV_SBATCH_OPTIONS adds sbatch options (partition, time limit, ...).
# The script waits for the array, telling on standard error how many tasks
# are done and failed whenever that changes, names every task that failed
# with its exit status, and writes OUTDIR/summary.csv ('nebtool campaign
# summary').
# Exit status: 0 when every task succeeded, else the highest exit status of
# a task (2: a recording is bad, 3: an output could not be written, 130 or
# 143: stopped), 1 when the array could not be submitted or followed.
# A list longer than the cluster's MaxArraySize goes in several arrays.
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
count=$(list_recordings "$nebtool" "$root" "$outdir")
if [ "$count" = 0 ]; then
  echo "$0: no recording under $root" >&2
  exit 1
fi
list=$outdir/recordings.txt

max_array=$(scontrol show config 2>/dev/null | sed -n 's/^MaxArraySize *= *\([0-9]*\).*/\1/p')
max_array=${max_array:-1001}
per_array=$((max_array - 1))

# The batch script: the line is the array index plus the array's offset.
# The tasks run in this folder, so the list's paths name the same files.
batch=$outdir/logs/array.sbatch
{
  echo '#!/usr/bin/env bash'
  printf 'cd %q\n' "$PWD"
  # shellcheck disable=SC2016 # expanded by the task
  printf 'exec %q %q %q "$((NEBCSV_CAMPAIGN_OFFSET + SLURM_ARRAY_TASK_ID))" %q %q' \
    "$campaign_dir/task.sh" "$nebtool" "$list" "$root" "$outdir"
  for option in "$@"; do printf ' %q' "$option"; done
  echo
} >"$batch"

jobs=()
for ((offset = 0; offset < count; offset += per_array)); do
  last=$((count - offset < per_array ? count - offset : per_array))
  # shellcheck disable=SC2086
  job=$(sbatch --parsable --job-name=nebcsv-campaign --array="1-$last%${NEBCSV_THROTTLE:-8}" \
    --cpus-per-task="${NEBCSV_CPUS_PER_TASK:-3}" --output="$outdir/logs/slurm-%A_%a.out" \
    --export="ALL,NEBCSV_CAMPAIGN_OFFSET=$offset" ${NEBCSV_SBATCH_OPTIONS:-} "$batch") || exit 1
  jobs+=("${job%%;*}")
  echo "array job ${job%%;*}: lines $((offset + 1)) to $((offset + last)) of $list" >&2
done

# Stopped while waiting: the arrays are cancelled (a running task ends
# with exit status 143, its output as it was).
trap 'scancel "${jobs[@]}"; exit 130' INT
trap 'scancel "${jobs[@]}"; exit 143' TERM

# Each task's end as the controller tells it ("STATE STATUS:SIGNAL" by
# "JOB TASK"), kept once seen: the controller forgets a finished task after
# a while (MinJobAge), and a requeued one ends again later.
declare -A end_of
read_ends() {
  local job task state code
  for job in "${jobs[@]}"; do
    while read -r task state code; do
      case $state in
        '' | PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED* | RESIZING) ;;
        *) end_of["$job $task"]="$state $code" ;;
      esac
    done < <(scontrol -o show job "$job" 2>/dev/null |
      sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*ExitCode=\([0-9]*:[0-9]*\).*/\1 \2 \3/p')
  done
}

# "N done, M failed, K to go (of COUNT)" whenever it changes.
said=
tell_progress() {
  local succeeded=0 failed=0 key line
  for key in "${!end_of[@]}"; do
    if [ "${end_of[$key]}" = "COMPLETED 0:0" ]; then
      succeeded=$((succeeded + 1))
    else
      failed=$((failed + 1))
    fi
  done
  line="tasks: $succeeded done, $failed failed, $((count - succeeded - failed)) to go (of $count)"
  [ "$line" = "$said" ] || echo "$0: $line" >&2
  said=$line
}

# Waits for every array to leave the queue, telling the tasks that ended.
pause=0.5
for job in "${jobs[@]}"; do
  while [ -n "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]; do
    read_ends
    tell_progress
    sleep "$pause"
    pause=$(awk -v p="$pause" 'BEGIN { print (p < 10 ? p * 1.5 : 10) }')
  done
done
read_ends
tell_progress

# Each task's end, from the controller (sacct needs accounting).
worst=0
index=0
for job in "${jobs[@]}"; do
  offset=$((index * per_array))
  index=$((index + 1))
  expected=$((count - offset < per_array ? count - offset : per_array))
  seen=0
  for ((task = 1; task <= expected; task++)); do
    end=${end_of["$job $task"]:-}
    [ -n "$end" ] || continue
    state=${end%% *} code=${end#* }
    status=${code%%:*} signal=${code#*:}
    seen=$((seen + 1))
    line=$((offset + task))
    if [ "$state" != COMPLETED ] || [ "$status" != 0 ] || [ "$signal" != 0 ]; then
      [ "$status" != 0 ] || status=$((signal != 0 ? 128 + signal : 1))
      echo "$0: task $line ($(sed -n "${line}p" "$list")) failed: exit status $status ($state); see $outdir/logs/task-$line.log" >&2
      [ "$status" -le "$worst" ] || worst=$status
    fi
  done
  if [ "$seen" -lt "$expected" ]; then
    echo "$0: array job $job: the controller tells the end of $seen of its $expected tasks; see $outdir/summary.csv" >&2
    [ "$worst" -ne 0 ] || worst=1
  fi
done

if ! "$nebtool" campaign summary "$outdir" --recordings "$list" >"$outdir/summary.csv"; then
  [ "$worst" -ne 0 ] || worst=1
fi
echo "summary: $outdir/summary.csv" >&2
exit "$worst"
