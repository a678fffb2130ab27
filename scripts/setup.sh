#!/usr/bin/env bash
# Installs the Debian packages the project needs (when missing), then configures and builds into build/.
# Sourced by match.sh and test.sh; BUILD_DIR and CMAKE_ARGS may be set by the caller.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(cmake g++ make pkg-config libsdl2-dev libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libsimdjson-dev clang-format xvfb xdotool x11-utils imagemagick python3 python3-yaml
          libsdl2-ttf-dev fonts-dejavu-core chromium)
# A newer Node already on PATH is kept: Debian's would replace it.
command -v node >/dev/null || PACKAGES+=(nodejs npm)

source "$ROOT/scripts/install-packages.sh"
InstallMissing "${PACKAGES[@]}"

# The browser tests' modules, reinstalled when the lock file is newer than the last install (npm writes
# node_modules/.package-lock.json at each install).
BROWSER_TESTS="$ROOT/tests/browser"
if [ ! -e "$BROWSER_TESTS/node_modules/.package-lock.json" ] ||
   [ "$BROWSER_TESTS/node_modules/.package-lock.json" -ot "$BROWSER_TESTS/package-lock.json" ]; then
    if ! log="$(cd "$BROWSER_TESTS" && npm ci --no-audit --no-fund 2>&1)"; then
        echo "$log" >&2
        echo "setup: npm ci in tests/browser failed" >&2
        exit 1
    fi
fi

cmake -S "$ROOT" -B "$BUILD_DIR" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
