#!/usr/bin/env bash
# A single-node Slurm cluster on 127.0.0.1, for trying and testing the
# campaign scripts on one machine:
#
#   tools/campaign/local-slurm.sh start DIR   # munged, slurmctld, slurmd as root
#   . DIR/env                                 # SLURM_CONF for sbatch, squeue, ...
#   tools/campaign/local-slurm.sh stop DIR
#
# Everything lives in DIR: its own munge key and socket, slurm.conf, state,
# spool, logs and PID files; the daemons are stopped by their PID files, so
# nothing else on the machine is touched. The ports come from DIR's name
# (NEBCSV_SLURM_PORT sets the first of the two), so clusters in different
# folders do not collide. Needs root and Debian's slurm-wlm and munge;
# no accounting (sacct does not work, scontrol shows the exit codes).
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 1
}
[ $# -eq 2 ] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)

stop_pid_file() {
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$file"
}

stop() {
  stop_pid_file "$dir/slurmd.pid"
  stop_pid_file "$dir/slurmctld.pid"
  stop_pid_file "$dir/munged.pid"
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
[ "$action" = start ] || usage

if [ "$(id -u)" != 0 ]; then
  echo "$0: the daemons run as root; run this as root" >&2
  exit 1
fi
for program in munged slurmctld slurmd sinfo; do
  command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin
  if ! command -v "$program" >/dev/null; then
    echo "$0: $program not found (Debian packages slurm-wlm and munge)" >&2
    exit 1
  fi
done

# Two ports of the cluster's own.
if [ -n "${NEBCSV_SLURM_PORT:-}" ]; then
  port=$NEBCSV_SLURM_PORT
else
  port=$((20000 + ($(printf '%s' "$dir" | cksum | cut -d' ' -f1) % 10000) * 2))
fi
host=$(hostname -s)
cpus=$(nproc)

mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
chmod 0700 "$dir/munge"
if [ ! -s "$dir/munge/munge.key" ]; then
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"
fi

cat >"$dir/slurm.conf" <<CONF
ClusterName=nebcsv
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
printf 'export SLURM_CONF=%q\n' "$dir/slurm.conf" >"$dir/env"
export SLURM_CONF="$dir/slurm.conf"

# Whatever fails from here on stops what was started.
trap 'stop' ERR

munged --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.sock" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge/munge.seed" --force
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"

for _ in $(seq 200); do
  state=$(sinfo -h -o %T 2>/dev/null | head -n1 || true)
  case $state in
    idle* | mixed* | allocated*) exit 0 ;;
  esac
  sleep 0.1
done
echo "$0: the node did not come up (state '${state:-none}'); see $dir/slurmctld.log and $dir/slurmd.log" >&2
stop
exit 1
