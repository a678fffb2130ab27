#!/usr/bin/env bash
# Submits a brickfell-arena run split into shards: a job array with one shard per task, then the report
# job, which runs once every shard has succeeded.
#
#   deploy/slurm/submit.sh -n SHARDS [-c CPUS] [-d OUT] [--arena PATH] [--] ARENA-OPTION... BOT BOT...
#
#   -n, --shards N          tasks in the array, one shard each
#   -c, --cpus-per-task N   CPUs per task, and so matches at once in each shard (default: Slurm's)
#   -d, --out DIR           results folder, on a file system every node shares
#                           (default: ./arena-<date>-<time>); must hold no run yet
#   --arena PATH            the brickfell-arena binary, at the same path on every node (default: $ARENA,
#                           else brickfell-arena on PATH, else build/brickfell-arena of this checkout)
# The rest goes to brickfell-arena as given, in this folder on the nodes. Partition, time limit and
# account come from sbatch's own SBATCH_PARTITION, SBATCH_TIMELIMIT and SBATCH_ACCOUNT.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }
fail() { echo "submit.sh: $*" >&2; exit 2; }

shards="" cpus="" out="" arena="${ARENA:-}"
while (($#)); do
    case "$1" in
        -n | --shards) shards="${2-}"; shift 2 || fail "$1 needs a value" ;;
        -c | --cpus-per-task) cpus="${2-}"; shift 2 || fail "$1 needs a value" ;;
        -d | --out) out="${2-}"; shift 2 || fail "$1 needs a value" ;;
        --arena) arena="${2-}"; shift 2 || fail "$1 needs a value" ;;
        -h | --help) usage; exit 0 ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[[ "$shards" =~ ^[1-9][0-9]*$ ]] || fail "give the number of shards: -n N (1 or more)"
[[ -z "$cpus" || "$cpus" =~ ^[1-9][0-9]*$ ]] || fail "-c wants a number of CPUs, not '$cpus'"
(($# >= 2)) || fail "give the arena's options and at least two bots (see --help)"

if [ -z "$arena" ]; then
    arena="$(command -v brickfell-arena || true)"
    [ -n "$arena" ] || arena="$HERE/../../build/brickfell-arena"
fi
[ -x "$arena" ] || fail "no brickfell-arena at '$arena' (give --arena PATH)"
arena="$(realpath "$arena")"

out="${out:-$PWD/arena-$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
out="$(realpath "$out")"
shopt -s nullglob
old=("$out"/shard-*.jsonl)
((${#old[@]} == 0)) || fail "$out already holds shard results: give another folder with -d"
# Claimed before submitting, so that a second run into the same folder is refused before its jobs start.
(set -C; : >"$out/jobs.txt") 2>/dev/null || fail "$out already holds a run (jobs.txt): give another folder with -d"

export OUT="$out" ARENA="$arena" SHARDS="$shards"
array=(--array="0-$((shards - 1))" --output="$out/slurm-shard-%a.log")
[ -z "$cpus" ] || array+=(--cpus-per-task="$cpus")
array_id="$(sbatch --parsable --export=ALL "${array[@]}" "$HERE/arena-shard.sbatch" "$@")"
array_id="${array_id%%;*}"
if ! report_id="$(sbatch --parsable --export=ALL --dependency="afterok:$array_id" --kill-on-invalid-dep=yes \
    --output="$out/slurm-report.log" "$HERE/arena-report.sbatch")"; then
    scancel "$array_id" || true
    fail "the report job could not be submitted: the shards (job $array_id) are cancelled"
fi
report_id="${report_id%%;*}"
printf 'shards %s\nreport %s\n' "$array_id" "$report_id" >"$out/jobs.txt"

echo "shards: job $array_id, tasks 0-$((shards - 1)), results $out/shard-<task>.jsonl"
echo "report: job $report_id, once every shard has succeeded: $out/report.txt"
echo "logs:   $out/slurm-shard-<task>.log, $out/slurm-report.log; follow with: squeue -j $array_id,$report_id"
