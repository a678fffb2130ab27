#!/usr/bin/env bash
# Cross-builds the Windows programs, the bots and the tests into build-windows/ with Debian's mingw-w64:
#     ./scripts/build-windows.sh           build
#     ./scripts/build-windows.sh --test    build, then run the tests through Wine (ctest, the emulator)
# Further arguments go to ctest (--test -R ProcessTest). BUILD_DIR, CMAKE_ARGS and BRICKFELL_WINEPREFIX
# (the Wine prefix of the tests, by default wine/ in the build folder, made at the first run) may be set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-windows}"
run_tests=false
if [ "${1:-}" = "--test" ]; then
    run_tests=true
    shift
fi

for tool in cmake x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || {
        echo "build-windows: no $tool (apt-get install --no-install-recommends g++-mingw-w64-x86-64-posix cmake)" >&2
        exit 1
    }
done
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
$run_tests || exit 0

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "build-windows: no wine (apt-get install --no-install-recommends wine wine64)" >&2
    exit 1
fi
export WINEPREFIX="${BRICKFELL_WINEPREFIX:-$BUILD_DIR/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# The tests run headless; the window test starts an Xvfb and a prefix of its own.
unset DISPLAY WAYLAND_DISPLAY

# The server and the services it starts keep the standard streams of the wine call that started them:
# started here with none, so that no pipe of ctest's stays open until the server ends.
StopWineServer() { timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true; }
trap StopWineServer EXIT
# (One already running in this prefix refuses to start a second one, and is used.)
timeout 60 wineserver -p </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "build-windows: making the Wine prefix $WINEPREFIX" >&2
    timeout 300 wine wineboot -i </dev/null >/dev/null 2>&1
else
    timeout 300 wine wineboot </dev/null >/dev/null 2>&1
fi
# Without this a crash runs the debugger, and the crashed test can exit 0.
timeout 120 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
    </dev/null >/dev/null 2>&1

cd "$BUILD_DIR"
# One wineserver serves every Wine process of the prefix, one request at a time: more tests at once than a
# few only queue there, and a test's own time limits then fall. The arena's tests start many processes
# each and run alone, after the others.
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
if [ "$#" -eq 0 ]; then
    ctest -j"$jobs" --output-on-failure --timeout 300 -E '^(Arena|ArenaRuns)\.'
    ctest -j1 --output-on-failure --timeout 300 -R '^(Arena|ArenaRuns)\.'
else
    ctest -j"$jobs" --output-on-failure --timeout 300 "$@"
fi
