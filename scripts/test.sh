#!/usr/bin/env bash
# Sets up, builds and runs every test (the window tests start their own Xvfb) but the Slurm cluster test
# (label cluster), which scripts/ci-extra.sh runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$BUILD_DIR"
ctest -j"$(nproc)" --output-on-failure --timeout 300 -LE cluster
