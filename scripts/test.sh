#!/usr/bin/env bash
# Sets up, builds and runs every test (the window tests start their own Xvfb).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$BUILD_DIR"
ctest -j"$(nproc)" --output-on-failure --timeout 300
