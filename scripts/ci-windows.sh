#!/usr/bin/env bash
# CI for Windows, after the Linux checks (which leave the native build in build/): installs the cross
# compiler, Wine and GoogleTest's source where missing, cross-builds every program, bot and test into
# build-windows/, runs the tests under Wine, then plays one seeded match on Linux and under Wine and
# compares them byte for byte.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
source scripts/install-packages.sh
InstallMissing --no-install-recommends g++-mingw-w64-x86-64-posix wine wine64 googletest

export BRICKFELL_WINEPREFIX="${BRICKFELL_WINEPREFIX:-$ROOT/build-windows/wine}"
./scripts/build-windows.sh --test

# Both builds are there by now: a skip (exit code 77) would hide a missing program, so it fails here.
status=0
WINEPREFIX="$BRICKFELL_WINEPREFIX" timeout 600 tests/windows/same_match.sh "$ROOT/build" "$ROOT/build-windows" ||
    status=$?
WINEPREFIX="$BRICKFELL_WINEPREFIX" timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true
if [ "$status" -ne 0 ]; then
    echo "ci-windows: the seeded match on Linux and under Wine failed (exit code $status)" >&2
    exit 1
fi
