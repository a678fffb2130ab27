#!/usr/bin/env bash
# One shard of a brickfell-arena run per task of a job array:
#   OUT=DIR [ARENA=PATH] sbatch --array=0-3 arena-shard.sbatch [ARENA-OPTION...] BOT BOT [BOT...]
# The arguments go to brickfell-arena as given, in the job's working directory (by default the folder
# sbatch was run from). Environment:
#   OUT    results folder on a file system every node shares (required); this task writes
#          OUT/shard-I.jsonl, and OUT/shard-I.exit with the arena's exit code once it has ended
#   ARENA  the brickfell-arena binary (default: brickfell-arena on PATH)
#   SHARDS the number of shards (default: SLURM_ARRAY_TASK_COUNT); to play shard 3 of 8 again alone:
#          SHARDS=8 OUT=DIR sbatch --array=3 arena-shard.sbatch ...
# Matches at once (-j): SLURM_CPUS_PER_TASK, else the CPUs Slurm gave the job on this node, unless the
# arguments give -j themselves.
#SBATCH --job-name=arena-shard
set -euo pipefail

: "${OUT:?set OUT to the results folder}"
: "${SLURM_ARRAY_TASK_ID:?run as a job array: sbatch --array=0-N-1}"
ARENA="${ARENA:-brickfell-arena}"
SHARD="$SLURM_ARRAY_TASK_ID"
SHARDS="${SHARDS:-$SLURM_ARRAY_TASK_COUNT}"
RESULTS="$OUT/shard-$SHARD.jsonl"

concurrency=("-j" "${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-}}")
[ -n "${concurrency[1]}" ] || concurrency=()
for arg in "$@"; do
    case "$arg" in -j* | --concurrency | --concurrency=*) concurrency=() ;; esac
done

# A requeued or resubmitted task keeps the matches its shard already holds and plays the rest.
rm -f "$OUT/shard-$SHARD.exit"
status=0
"$ARENA" "${concurrency[@]}" --resume --shard "$SHARD/$SHARDS" -o "$RESULTS" "$@" || status=$?
echo "$status" >"$OUT/shard-$SHARD.exit"
exit "$status"
