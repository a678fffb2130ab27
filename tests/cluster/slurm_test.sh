#!/usr/bin/env bash
# A sharded arena run on a real one-node Slurm cluster, started here and stopped on every way out:
# deploy/slurm/submit.sh runs 4 shards and the report job, and their report must equal the report of the
# same schedule played in one run, with every match in exactly one shard.
#
#   tests/cluster/slurm_test.sh [BUILD_DIR]     (default: build)
#
# Needs root; installs slurm-wlm and munge when missing. Exit 77 (skipped) when it cannot have them,
# unless SLURM_TEST_REQUIRED=1, where that is a failure. The daemons keep every file in one temporary
# folder and listen on two free loopback ports, so a cluster of the machine's own is left alone.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
T0="$(date +%s.%N)"
elapsed() { awk -v from="${1:-$T0}" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }
say() { echo "[$(elapsed) s] $*"; }
skip() {
    if [ "${SLURM_TEST_REQUIRED:-0}" = 1 ]; then echo "FAIL: $* (SLURM_TEST_REQUIRED=1)" >&2; exit 1; fi
    echo "SKIP: $*"
    exit 77
}

# A daemon's zombie counts as gone: PID 1 reaps it in its own time.
Alive() { [ -e "/proc/$1" ] && ! grep -qs '^[0-9]* (.*) Z' "/proc/$1/stat"; }

# SIGTERM to the daemons named, by their pid files in $1, and waits up to 10 s for them to exit.
StopDaemons() {
    local dir="$1" name pid i pids=() left=0
    shift
    for name in "$@"; do
        pid="$(cat "$dir/$name.pid" 2>/dev/null || true)"
        [[ "$pid" =~ ^[0-9]+$ ]] && kill -TERM "$pid" 2>/dev/null && pids+=("$name:$pid")
    done
    for name in "${pids[@]}"; do
        pid="${name#*:}"
        for ((i = 0; i < 100; i++)); do
            Alive "$pid" || break
            sleep 0.1
        done
        if Alive "$pid"; then
            echo "${name%:*} (pid $pid) ignored SIGTERM for 10 s: killed" >&2
            kill -KILL "$pid" 2>/dev/null || true
            left=1
        fi
    done
    return "$left"
}

# Stops the cluster whose files are in $1: jobs first, then the daemons by their pid files. Prints what
# it had to force; returns non-zero when something is still running.
StopCluster() {
    local dir="$1" left=0 name pid i
    export SLURM_CONF="$dir/slurm.conf"
    if [ -e "$dir/slurmctld.pid" ] && scontrol ping >/dev/null 2>&1; then
        scancel --quiet --full --user=root 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.2
        done
    fi
    # slurmd and slurmctld end together (about 2 s each), munged last: they authenticate through it.
    StopDaemons "$dir" slurmd slurmctld || left=1
    StopDaemons "$dir" munged || left=1
    # Whatever the cluster started carries its SLURM_CONF (jobs, job steps); the search itself must not.
    for pid in $(unset SLURM_CONF; grep -lsz "^SLURM_CONF=$dir/slurm.conf\$" /proc/[0-9]*/environ); do
        pid="${pid#/proc/}" pid="${pid%/environ}"
        [ "$pid" = "$$" ] && continue
        echo "left running: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null) (pid $pid): killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
        left=1
    done
    rm -rf "$dir"
    return "$left"
}

# A SIGKILL (a ctest timeout) leaves no trap to run: a watcher outside the test's process group stops
# the cluster once the test is gone.
if [ "${1:-}" = --watch ]; then
    unset SLURM_CONF
    while kill -0 "$2" 2>/dev/null; do sleep 1; done
    [ -d "$3" ] && StopCluster "$3" >/dev/null 2>&1
    exit 0
fi

BUILD="$(cd "${1:-build}" 2>/dev/null && pwd)" || { echo "no build folder '${1:-build}'" >&2; exit 1; }
ARENA="$BUILD/brickfell-arena"
# Every bot must repeat its matches for the two reports to agree: random_bot with a seed of its own.
NAMES=(greedy_bot random_bot lookahead_bot)
BOTS=("$BUILD/players/greedy_bot" "$BUILD/players/random_bot --seed 5" "$BUILD/players/lookahead_bot")
ROUNDS=4
SCHEDULE=(-r "$ROUNDS" -s 7)
# Every pair of bots, from both seats, each round.
MATCHES=$((${#BOTS[@]} * (${#BOTS[@]} - 1) * ROUNDS))
SHARDS=4
for f in "$ARENA" "${NAMES[@]/#/$BUILD/players/}"; do [ -x "$f" ] || { echo "missing: $f (build first)" >&2; exit 1; }; done

[ "$(id -u)" -eq 0 ] || skip "the Slurm cluster test starts slurmctld, slurmd and munged as root: run it as root"
PROGRAMS=(munged mungekey munge unmunge slurmctld slurmd sbatch squeue scontrol scancel sinfo)
missing() { local p; for p in "${PROGRAMS[@]}"; do command -v "$p" >/dev/null || return 0; done; return 1; }
if missing; then
    say "installing slurm-wlm munge"
    if ! { timeout 60 apt-get update -qq &&
           DEBIAN_FRONTEND=noninteractive timeout 120 apt-get install -y -qq --no-install-recommends \
               slurm-wlm munge; } >/dev/null 2>&1 || missing; then
        skip "slurm-wlm and munge are not installed and apt-get could not install them"
    fi
    say "installed"
fi

DIR="$(mktemp -d /tmp/brickfell-slurm.XXXXXX)"
# munged refuses a socket folder that not everyone may enter.
chmod 0755 "$DIR"
export SLURM_CONF="$DIR/slurm.conf"
WATCH_PID=""
ExitTrap() {
    local status=$? t
    trap - EXIT INT TERM HUP
    if ((status != 0)) && [ -d "$DIR" ]; then
        echo "--- squeue, sinfo and the last log lines (exit $status)" >&2
        squeue 2>&1 | head -20 >&2 || true
        sinfo 2>&1 | head -5 >&2 || true
        for f in "$DIR"/*.log "$DIR"/run/*.log; do
            [ -e "$f" ] && { echo "--- $f" >&2; tail -n 15 "$f" >&2; }
        done
    fi
    [ -z "$WATCH_PID" ] || { kill "$WATCH_PID" 2>/dev/null; wait "$WATCH_PID" 2>/dev/null; } || true
    t="$(date +%s.%N)"
    if StopCluster "$DIR"; then
        say "cluster stopped in $(elapsed "$t") s, nothing left running"
    else
        echo "FAIL: the cluster did not stop cleanly" >&2
        status=1
    fi
    exit "$status"
}
trap ExitTrap EXIT
trap 'exit 130' INT TERM HUP
setsid bash "${BASH_SOURCE[0]}" --watch $$ "$DIR" </dev/null >/dev/null 2>&1 &
WATCH_PID=$!

# Two free loopback ports, taken by the daemons a moment later.
read -r CTLD_PORT SLURMD_PORT < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')
HOST="$(hostname -s)"
mkdir -p "$DIR/state" "$DIR/spool" "$DIR/run"
cat >"$SLURM_CONF" <<CONF
ClusterName=brickfelltest
SlurmctldHost=$HOST(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$DIR/munge.socket
CredType=cred/munge
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/slurmd.pid
SlurmctldLogFile=$DIR/slurmctld.log
SlurmdLogFile=$DIR/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
NodeName=$HOST NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
CONF

# Waits up to $1 seconds for the command after it to succeed.
WaitFor() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
NodeIdle() { [ "$(sinfo -h -n "$HOST" -o %T)" = idle ]; }
MungeWorks() { munge -n -S "$DIR/munge.socket" | unmunge -S "$DIR/munge.socket"; }

T_START="$(date +%s.%N)"
mungekey --create --keyfile="$DIR/munge.key"
chmod 0400 "$DIR/munge.key"
munged --socket="$DIR/munge.socket" --key-file="$DIR/munge.key" --pid-file="$DIR/munged.pid" \
    --log-file="$DIR/munged.log" --seed-file="$DIR/munged.seed" --origin=127.0.0.1
WaitFor 10 MungeWorks || { echo "FAIL: munged does not answer" >&2; exit 1; }
slurmctld -f "$SLURM_CONF"
WaitFor 20 scontrol ping || { echo "FAIL: slurmctld does not answer scontrol ping" >&2; exit 1; }
slurmd -f "$SLURM_CONF" -N "$HOST"
WaitFor 20 NodeIdle || { echo "FAIL: node $HOST is not idle" >&2; exit 1; }
say "cluster up in $(elapsed "$T_START") s (munged, slurmctld on port $CTLD_PORT, slurmd on port $SLURMD_PORT)"

# The jobs run in the submitting folder, as a user's would.
OUT="$DIR/run"
cd "$DIR"
T_JOBS="$(date +%s.%N)"
"$ROOT/deploy/slurm/submit.sh" -n "$SHARDS" -c 2 -d "$OUT" --arena "$ARENA" -- "${SCHEDULE[@]}" "${BOTS[@]}" |
    tee "$DIR/submit.txt"
ARRAY_ID="$(sed -n 's/^shards: job \([0-9]*\),.*/\1/p' "$DIR/submit.txt")"
REPORT_ID="$(sed -n 's/^report: job \([0-9]*\),.*/\1/p' "$DIR/submit.txt")"
[ -n "$ARRAY_ID" ] && [ -n "$REPORT_ID" ] || { echo "FAIL: submit.sh printed no job ids" >&2; exit 1; }

# sbatch --wait checks only every few seconds: poll the queue instead.
QueueEmpty() { local jobs; jobs="$(squeue -h -o %i)" && [ -z "$jobs" ]; }
WaitFor 180 QueueEmpty || { echo "FAIL: jobs still queued after 180 s" >&2; exit 1; }
say "shards and report done in $(elapsed "$T_JOBS") s"

for ((i = 0; i < SHARDS; i++)); do
    [ "$(cat "$OUT/shard-$i.exit" 2>/dev/null)" = 0 ] ||
        { echo "FAIL: shard $i did not succeed (exit '$(cat "$OUT/shard-$i.exit" 2>/dev/null)')" >&2;
          cat "$OUT/slurm-shard-$i.log" >&2 2>/dev/null; exit 1; }
done
[ "$(cat "$OUT/report.exit" 2>/dev/null)" = 0 ] ||
    { echo "FAIL: the report job did not succeed (exit '$(cat "$OUT/report.exit" 2>/dev/null)')" >&2;
      cat "$OUT/slurm-report.log" >&2 2>/dev/null; exit 1; }

T_SINGLE="$(date +%s.%N)"
mkdir "$DIR/single"
(cd "$DIR/single" && "$ARENA" -o single.jsonl "${SCHEDULE[@]}" "${BOTS[@]}" >/dev/null &&
     "$ARENA" report single.jsonl >report.txt)
say "the same schedule in one run, and its report: $(elapsed "$T_SINGLE") s"

for bot in "${NAMES[@]}"; do
    grep -q "$bot" "$OUT/report.txt" || { echo "FAIL: the report does not name $bot" >&2; exit 1; }
done
if ! diff -u "$DIR/single/report.txt" "$OUT/report.txt"; then
    echo "FAIL: the shards' report differs from the single run's (- single, + shards)" >&2
    exit 1
fi
# Every match of the schedule in exactly one shard, and no shard idle.
python3 - "$MATCHES" "$DIR/single/single.jsonl" "$OUT"/shard-*.jsonl <<'PY'
import collections, json, sys
def matches(path):
    with open(path) as f:
        return [json.loads(line)["match"] for line in f if line.strip()]
expected = int(sys.argv[1])
single = matches(sys.argv[2])
shards = {path: matches(path) for path in sys.argv[3:]}
count = collections.Counter(m for ms in shards.values() for m in ms)
problems = [f"match {m} in {n} shards" for m, n in sorted(count.items()) if n > 1]
problems += [f"match {m} in no shard" for m in sorted(set(single) - set(count))]
problems += [f"match {m} not in the schedule" for m in sorted(set(count) - set(single))]
problems += [f"{path} holds no match" for path, ms in shards.items() if not ms]
problems += [f"{path} holds match {m} without its seat-swapped twin" for path, ms in shards.items()
             for m in ms if m ^ 1 not in ms]
if sorted(single) != list(range(expected)):
    problems.append(f"the single run holds {len(single)} lines for {len(set(single))} of {expected} matches")
if problems:
    sys.exit("FAIL: " + "; ".join(problems))
print(f"{len(single)} matches, each in one of {len(shards)} shards:",
      ", ".join(str(len(ms)) for ms in shards.values()))
PY
say "the shards' report equals the single run's"
