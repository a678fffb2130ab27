#!/usr/bin/env bash
# The summary of a sharded brickfell-arena run, once its shards are in:
#   OUT=DIR [ARENA=PATH] sbatch --dependency=afterok:ARRAY_JOB_ID arena-report.sbatch
# Writes OUT/report.txt from OUT/shard-*.jsonl, and OUT/report.exit with the report's exit code (1 when
# matches are missing, 2 when the files are of different runs).
#SBATCH --job-name=arena-report
set -euo pipefail

: "${OUT:?set OUT to the results folder}"
ARENA="${ARENA:-brickfell-arena}"

rm -f "$OUT/report.exit"
status=0
"$ARENA" report "$OUT"/shard-*.jsonl >"$OUT/report.txt" || status=$?
echo "$status" >"$OUT/report.exit"
exit "$status"
