#!/usr/bin/env bash
# Sets up, builds and plays one match between two bundled bots, in build/match/. A window shows the match
# where there is a display; the verdict is printed either way. The match is recorded, and the end says
# where its replay is and how to watch it again. Extra arguments (a seed) are passed on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
MATCH_DIR="$BUILD_DIR/match"
mkdir -p "$MATCH_DIR"
cd "$MATCH_DIR"
rm -f replay.jsonl replay.html
status=0
BRICKFELL_REPLAY="$MATCH_DIR/replay.jsonl" "$BUILD_DIR/brickfell" "$BUILD_DIR/players/lookahead_bot" \
    "$BUILD_DIR/players/greedy_bot" 100 100 100 100 100 100 100 "$@" || status=$?
# The referee's own output stays as it is on standard output; where the replay went is told beside it.
if [ -s replay.jsonl ] && "$BUILD_DIR/brickfell-replay" --html replay.html replay.jsonl; then
    {
        echo
        echo "Replay: $MATCH_DIR/replay.jsonl"
        echo "  in a browser: file://$MATCH_DIR/replay.html"
        echo "  in a window:  $BUILD_DIR/brickfell-replay $MATCH_DIR/replay.jsonl"
        echo "  checked:      $BUILD_DIR/brickfell-replay --check $MATCH_DIR/replay.jsonl"
    } >&2
fi
exit "$status"
