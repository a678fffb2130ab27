#!/usr/bin/env bash
# The Windows referee under Wine, headless, with two players that sleep: Ctrl-C (SIGINT to the Wine
# process runs the console handler) ends it like closing the window (exit code 0, no verdict, the replay
# closed as stopped by a signal), and kill -9
# of the referee ends its players through their Job objects. Both leave no player running.
# Usage: windows_shutdown.sh BRICKFELL.EXE PROCESS_PROBE.EXE   (WINE, WINEPREFIX from the environment)
# Exit code 0 passed, 1 failed, 77 skipped (no wine).
set -u
referee=${1:?usage: windows_shutdown.sh BRICKFELL.EXE PROCESS_PROBE.EXE}
probe=${2:?usage: windows_shutdown.sh BRICKFELL.EXE PROCESS_PROBE.EXE}
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}
command -v "$wine" >/dev/null || { echo "windows_shutdown: SKIPPED: no $wine on PATH"; exit 77; }
unset DISPLAY WAYLAND_DISPLAY

work=$(mktemp -d)
trap 'pkill -KILL -f "$work/" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "windows_shutdown: FAILED: $*" >&2
    for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
    exit 1
}
# The players' paths carry the folder, so that only this test's are counted.
cp "$probe" "$work/sleeper1.exe"
cp "$probe" "$work/sleeper2.exe"
# Under Wine a process shows its program's Linux path and its arguments as its command line: the players
# have none, the referee the players' paths among its arguments.
players() { pgrep -f "^$work/sleeper[12]\.exe\$" | wc -l; }

for how in INT KILL; do
    (cd "$work" && PROBE_MODE=sleep BRICKFELL_REPLAY="$work/$how.jsonl" exec timeout 60 "$wine" "$referee" "$work/sleeper1.exe" "$work/sleeper2.exe" \
        1 1 1 1 1 1 1 5 </dev/null >"$work/$how.out" 2>"$work/$how.err") &
    runner=$!
    for _ in $(seq 200); do [ "$(players)" -eq 2 ] && break; sleep 0.1; done
    [ "$(players)" -eq 2 ] || fail "$how: the two players did not start"
    pid=$(pgrep -f "^$referee $work/sleeper1.exe" | head -1)
    [ -n "$pid" ] || fail "$how: no referee process among: $(pgrep -af "$work/sleeper1.exe")"
    kill -"$how" "$pid"
    { wait "$runner"; } 2>/dev/null
    rc=$?
    for _ in $(seq 100); do [ "$(players)" -eq 0 ] && break; sleep 0.1; done
    [ "$(players)" -eq 0 ] || fail "$how: $(players) player(s) still running after the referee ended"
    if [ "$how" = INT ]; then
        [ "$rc" -eq 0 ] || fail "INT: exit code $rc, not 0"
        grep -q "Game over" "$work/INT.out" && fail "INT: a verdict was printed for a match cut short"
        # The referee's own way out, not the process's end: the replay is closed as cut short by a signal.
        tail -1 "$work/INT.jsonl" | grep -q '"type":"end".*stopped by a signal' ||
            fail "INT: the replay does not end as stopped by a signal: $(tail -c 300 "$work/INT.jsonl")"
    fi
done
echo "windows_shutdown: Ctrl-C ended the referee (exit code 0, no verdict) and kill -9 its players"
