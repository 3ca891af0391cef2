#!/usr/bin/env bash
# A campaign of eight small recordings, one of them bad, and a text named
# like a first segment, on a real single-node Slurm
# (tools/campaign/local-slurm.sh) and with GNU parallel: seven convert, the
# tasks of the bad one and of the text end with exit status 2 and the
# summary table says so; slurm-array.sh tells the tasks done and failed
# while it waits; a rerun with --skip-if-done converts nothing and leaves
# every output as it was; a touched recording alone converts again.
#
#   campaign_slurm_test.sh NEBTOOL NEBSYNTH WORK_PARENT
#
# Exit status 77 (skipped, with the reason) when not run as root or without
# slurm-wlm, munge or GNU parallel. The cluster is stopped whatever happens.
set -euo pipefail
nebtool=$(realpath "$1") nebsynth=$(realpath "$2") parent=$3
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../tools/campaign

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "the Slurm daemons need root"
PATH=$PATH:/usr/sbin
for program in munged slurmctld slurmd sbatch squeue scontrol parallel; do
  command -v "$program" >/dev/null || skip "$program not installed (slurm-wlm, munge, parallel)"
done

mkdir -p "$parent"
work=$(mktemp -d "$parent/campaign-test.XXXXXX")
cleanup() {
  bash "$scripts/local-slurm.sh" stop "$work/slurm" || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# ------------------------------------------------------------ recordings
# Seven of one layout (the selection's), in nested folders, one of them in
# two segments; the eighth from another layout, so the selection does not
# fit its registry (exit status 2). Beside them files that are no first
# segment: a registry and a second segment, left out, and a text named like
# a first segment, listed (its conversion fails).
"$nebsynth" --out sel --frames 5 >/dev/null
for i in 1 2 3 4 5 6 7; do
  folder=root/day$((i % 3))
  extra=()
  [ "$i" != 4 ] || extra=(--segments 2)
  "$nebsynth" --out "$folder" --name "F$i" --frames $((10 + i)) --start-time "12$i:10:00:00" \
    "${extra[@]}" >/dev/null
done
"$nebsynth" --out root/day1 --name BAD --frames 12 --seed 2 >/dev/null
echo "not a recording" >root/day2/NOTES.01
export NEBTOOL=$nebtool
# One processor a task, so that a node of two still runs several at once.
export NEBCSV_CPUS_PER_TASK=1

"$nebtool" campaign list root >list.txt 2>list.err
[ "$(wc -l <list.txt)" = 9 ] || fail "campaign list found $(wc -l <list.txt) recordings, not 9: $(cat list.txt)"
sort -c list.txt || fail "campaign list is not sorted"
! grep -v '\.01$' list.txt || fail "campaign list names a file that is no first segment"
grep -q "root/day2/NOTES.01: not a recording's first segment" list.err || fail "NOTES.01 is not named: $(cat list.err)"
bad=$(grep -n 'BAD.01$' list.txt | cut -d: -f1)
notes=$(grep -n 'NOTES.01$' list.txt | cut -d: -f1)

options=(--registry DATASET --select sel/select.cfg)

# Every output against a conversion by hand, and the summary's statuses.
check_campaign() {
  local out=$1 summary=$1/summary.csv
  [ "$(grep -c ',ok,' "$summary")" = 7 ] || fail "$summary: not seven rows ok: $(cat "$summary")"
  grep -q "^root/day1/BAD.01,.*,failed (exit 2)," "$summary" || fail "$summary: no failed row for BAD.01"
  grep -q "^root/day2/NOTES.01,.*,failed (exit 2)," "$summary" || fail "$summary: no failed row for NOTES.01"
  while read -r recording; do
    relative=${recording#root/}
    output=$out/${relative%.01}.csv
    case $recording in root/day1/BAD.01 | root/day2/NOTES.01) continue ;; esac
    "$nebtool" convert "$recording" "${options[@]}" -o by-hand.csv --no-summary
    cmp -s by-hand.csv "$output" || fail "$output differs from the conversion by hand"
  done <list.txt
  [ ! -e "$out/day1/BAD.csv" ] || fail "the bad recording has an output"
}

# The outputs' inode, time and bytes, to see that none was replaced.
fingerprint() {
  find "$1" -name '*.csv' ! -name summary.csv -o -name '*.summary.json' | sort |
    while read -r f; do printf '%s %s %s\n' "$f" "$(stat -c '%i %Y' "$f")" "$(md5sum <"$f")"; done
}

# ------------------------------------------------------------ Slurm
# The ports come from the folder's path; should they be taken, other ones.
started=no
for _ in 1 2 3; do
  if bash "$scripts/local-slurm.sh" start "$work/slurm" 2>slurm-start.err; then
    started=yes
    break
  fi
  export NEBCSV_SLURM_PORT=$((20000 + (RANDOM % 10000) * 2))
done
[ "$started" = yes ] || fail "the local Slurm did not start: $(cat slurm-start.err)"
# shellcheck source=/dev/null
. "$work/slurm/env"

set +e
NEBCSV_THROTTLE=4 bash "$scripts/slurm-array.sh" root out "${options[@]}" 2>slurm.err
status=$?
set -e
[ "$status" = 2 ] || fail "slurm-array.sh: exit status $status, not 2: $(cat slurm.err)"
grep -q "task $bad (root/day1/BAD.01) failed: exit status 2" slurm.err || fail "the failed task is not named: $(cat slurm.err)"
grep -q "task $notes (root/day2/NOTES.01) failed: exit status 2" slurm.err || fail "NOTES.01's task is not named: $(cat slurm.err)"
grep -q "slurm-array.sh: tasks: 7 done, 2 failed, 0 to go (of 9)$" slurm.err || fail "no progress told: $(cat slurm.err)"
grep -q "slurm-array.sh: tasks: [0-6] done, [0-2] failed, [1-9] to go (of 9)$" slurm.err ||
  fail "no progress told while waiting: $(cat slurm.err)"
check_campaign out

# ------------------------------------------------------------ GNU parallel
set +e
NEBCSV_JOBS=4 bash "$scripts/parallel.sh" root pout "${options[@]}" 2>parallel.err
status=$?
set -e
[ "$status" = 2 ] || fail "parallel.sh: exit status $status, not 2: $(cat parallel.err)"
grep -q "job $bad (root/day1/BAD.01) failed: exit status 2" parallel.err || fail "the failed job is not named: $(cat parallel.err)"
grep -q "job $notes (root/day2/NOTES.01) failed: exit status 2" parallel.err || fail "NOTES.01's job is not named: $(cat parallel.err)"
check_campaign pout
[ -s pout/logs/joblog ] || fail "no joblog"

# ------------------------------------------------------------ reruns
before=$(fingerprint out)
set +e
bash "$scripts/slurm-array.sh" root out "${options[@]}" --skip-if-done 2>rerun.err
status=$?
set -e
[ "$status" = 2 ] || fail "the rerun: exit status $status, not 2: $(cat rerun.err)"
[ "$(fingerprint out)" = "$before" ] || fail "the rerun replaced outputs"
[ "$(cat out/logs/task-*.log | grep -c 'is up to date')" = 7 ] || fail "the rerun did not skip seven"

touch root/day2/F2.01
bash "$scripts/slurm-array.sh" root out "${options[@]}" --skip-if-done 2>touched.err || true
after=$(fingerprint out)
changed=$( (diff <(echo "$before") <(echo "$after") || true) | awk '/^>/ { print $2 }' | tr '\n' ' ')
[ "$changed" = "out/day2/F2.csv out/day2/F2.csv.summary.json " ] ||
  fail "after touching F2.01 these changed: '$changed'"
cmp -s <(grep F2.csv <<<"$before" | head -1 | awk '{ print $4 }') \
  <(grep F2.csv <<<"$after" | head -1 | awk '{ print $4 }') || fail "F2.csv's bytes changed"

bash "$scripts/local-slurm.sh" stop "$work/slurm"
for daemon in munged slurmctld slurmd; do
  [ ! -e "$work/slurm/$daemon.pid" ] || fail "$daemon still has a PID file"
done
echo "campaign on Slurm and GNU parallel: ok"
