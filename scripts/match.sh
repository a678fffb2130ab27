#!/usr/bin/env bash
# Sets up, builds and plays one match between two bundled bots, in build/match/. A window shows the match
# where there is a display; the verdict is printed either way. Extra arguments (a seed) are passed on.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
mkdir -p "$BUILD_DIR/match"
cd "$BUILD_DIR/match"
exec "$BUILD_DIR/brickfell" "$BUILD_DIR/players/lookahead_bot" "$BUILD_DIR/players/greedy_bot" \
    100 100 100 100 100 100 100 "$@"
