#!/bin/bash
# Starts a one-node Slurm cluster (munged, slurmctld, slurmd) in a temporary
# folder, runs tests/slurm/test-slurm.R against it, and stops every daemon by
# its process id whatever the outcome.  Exit status: 0 passed, 1 failed, 77
# skipped (Slurm could not start here; the reason is printed).
# Usage: run.sh SOURCE_DIR   (R_LIBS must hold the installed package)
set -u
src=$(cd "${1:?usage: run.sh SOURCE_DIR}" && pwd)
here=$src/tests/slurm
SKIP=77

skip() { echo "SKIP: $*"; exit $SKIP; }

[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons must run as root here (uid $(id -u))"
for tool in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scancel scontrol Rscript python3; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/setup-deps.sh lists slurm-wlm and munge)"
done
Rscript -e 'quit(status = !all(c("future.batchtools", "batchtools") %in% rownames(installed.packages())))' \
  >/dev/null 2>&1 || skip "R packages future.batchtools and batchtools are not installed"

dir=$(mktemp -d /tmp/tremora-slurm.XXXXXX)
chmod 0700 "$dir"
pids=""
# slurmstepd detaches from slurmd: note the ones that are not ours.
stepd_before=$(pgrep -x slurmstepd | tr '\n' ' ')

stop_pid() {  # TERM, a few seconds' grace, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  sleep 0.2
}

cleanup() {
  local status=$? pid left=""
  trap - EXIT INT TERM
  if [ -n "$pids" ]; then
    # Jobs first, so that no step outlives the daemons.
    scancel --quiet --user=root 2>/dev/null
    for i in $(seq 1 50); do [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  for pid in $(pgrep -x slurmstepd); do
    case " $stepd_before " in *" $pid "*) ;; *) stop_pid "$pid" ;; esac
  done
  for pid in $pids; do stop_pid "$pid"; done   # slurmd, slurmctld, munged, in that order
  for pid in $pids; do
    if kill -0 "$pid" 2>/dev/null; then left="$left $pid"; fi
  done
  if [ -n "$left" ]; then
    echo "FAIL: daemons still running after the test:$left"; ps -o pid,args -p "${left# }"
    status=1
  fi
  if [ "$status" -ne 0 ] && [ "$status" -ne $SKIP ]; then
    for log in "$dir"/*.log "$dir"/munge/*.log; do
      [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }
    done
  fi
  rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to $1 tenths of a second for the command that follows.
wait_for() {
  local n=$1 i; shift
  for i in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# munge: a key made here, a socket, pid and log of its own.
mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
chmod 0700 "$dir/munge"
head -c 1024 /dev/urandom >"$dir/munge/munge.key"
chmod 0400 "$dir/munge/munge.key"
sock=$dir/munge/munge.socket
munged --foreground --force --socket="$sock" --key-file="$dir/munge/munge.key" \
  --log-file="$dir/munge/munged.log" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munged.seed" >"$dir/munge/stdout.log" 2>&1 &
munge_pid=$!
munge_ok() { munge -S "$sock" -n | unmunge -S "$sock"; }
if ! wait_for 100 munge_ok; then
  pids="$munge_pid"
  cat "$dir/munge/stdout.log" "$dir/munge/munged.log" 2>/dev/null | tail -n 5
  skip "munged did not start"
fi

# The node line as slurmd sees this machine; two free ports on 127.0.0.1.
node=$(slurmd -C 2>/dev/null | head -n 1)
nodename=$(printf '%s\n' "$node" | sed -n 's/^NodeName=\([^ ]*\).*/\1/p')
[ -n "$nodename" ] || { pids="$munge_pid"; skip "slurmd -C gave no node line"; }
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
sed -e "s|@DIR@|$dir|g" -e "s|@HOST@|$(hostname -s)|g" -e "s|@CTLD_PORT@|$ctld_port|g" \
    -e "s|@SLURMD_PORT@|$slurmd_port|g" -e "s|@NODE@|$node|g" -e "s|@NODENAME@|$nodename|g" \
    "$here/slurm.conf.in" >"$dir/slurm.conf"
: >"$dir/plugstack.conf"
export SLURM_CONF=$dir/slurm.conf

slurmctld -D -c -f "$SLURM_CONF" >"$dir/slurmctld.out.log" 2>&1 &
ctld_pid=$!
slurmd -D -f "$SLURM_CONF" -N "$nodename" >"$dir/slurmd.out.log" 2>&1 &
slurmd_pid=$!
pids="$slurmd_pid $ctld_pid $munge_pid"

node_idle() { [ "$(sinfo -h -N -n "$nodename" -o %T 2>/dev/null)" = idle ]; }
if ! wait_for 300 node_idle; then
  for log in "$dir"/slurmctld*.log "$dir"/slurmd*.log; do
    [ -f "$log" ] && { echo "== $log"; tail -n 10 "$log"; }
  done
  kill -0 "$ctld_pid" 2>/dev/null || skip "slurmctld exited at start"
  kill -0 "$slurmd_pid" 2>/dev/null || skip "slurmd exited at start"
  skip "the node did not become idle within 30 s (state: $(sinfo -h -N -o %T 2>/dev/null))"
fi
echo "slurm: node $nodename idle (slurmctld $ctld_pid on port $ctld_port, slurmd $slurmd_pid, munged $munge_pid)"

# Well inside the ctest timeout, so that the daemons are always stopped here.
cd "$dir" && timeout 150 Rscript "$here/test-slurm.R" "$here/batchtools.tmpl" "$dir/files"
