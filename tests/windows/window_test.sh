#!/usr/bin/env bash
# The Win32 windows under Wine. Without a display the probe says so and makes no window. On an Xvfb of its
# own: the referee's window shows the boards a worker thread draws through Synchronize, pixel for pixel, then
# the verdict's box over them, and the boards again once the box is dismissed, and Ctrl-C ends it; the replay
# window shows its boards as the timer plays them, keys step and speed the playback, and the window
# manager's close ends the message loop.
# Usage: window_test.sh WINDOW_PROBE.EXE   (WINE from the environment, wine by default)
# Exit code 0 passed, 1 failed, 77 skipped (no Wine, Xvfb, ImageMagick, xdotool or python3).
#
# Wine binds a prefix's desktop to the display of the first program its wineserver runs, and keeps it while
# the server runs: this test has a prefix of its own (BRICKFELL_WINDOW_WINEPREFIX, by default wine-window
# beside the probe, made at the first run), ends its server between the headless and the shown runs, and
# so never meets a server that other tests started without a display.
set -u
probe=${1:?usage: window_test.sh WINDOW_PROBE.EXE}
check="$(cd "$(dirname "$0")" && pwd)/window_check.py"
wine=${WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}

skip() {
    echo "window_test: SKIPPED: $*"
    exit 77
}
for tool in "$wine" wineserver Xvfb import xdotool python3; do
    command -v "$tool" >/dev/null || skip "no $tool on PATH (wine, xvfb, imagemagick, xdotool, python3)"
done

export WINEPREFIX=${BRICKFELL_WINDOW_WINEPREFIX:-$(cd "$(dirname "$probe")" && pwd)/wine-window}
work=$(mktemp -d)
xvfb_pid=
probe_pid=
referee_pid=
cleanup() {
    exec 4>&-
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    [ -n "$referee_pid" ] && kill "$referee_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "window_test: FAILED: $*" >&2
    for f in "$work"/*.out "$work"/*.err; do
        [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; cut -c1-200 "$f" >&2; }
    done
    exit 1
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "window_test: making the Wine prefix $WINEPREFIX"
    (unset DISPLAY WAYLAND_DISPLAY; WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 "$wine" wineboot -i \
        </dev/null >/dev/null 2>&1) || fail "wineboot could not make $WINEPREFIX"
    # A crash must fail the probe, not start the debugger and exit 0.
    timeout 60 "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
        </dev/null >/dev/null 2>&1 || fail "the prefix's debugger setting could not be cleared"
fi
wineserver -k 2>/dev/null
wineserver -w

# Headless, as with no display on the other side: a line on standard error and no window.
(unset DISPLAY WAYLAND_DISPLAY; timeout 60 "$wine" "$probe" referee </dev/null >"$work/headless.out" 2>"$work/headless.err")
rc=$?
[ "$rc" = 3 ] || fail "without a display the probe exited $rc, not 3"
grep -q "^no display" "$work/headless.out" || fail "without a display the application claimed one"
grep -q "^brickfell: no display (.*); playing without a window" "$work/headless.err" ||
    fail "without a display nothing said so on standard error"
echo "window_test: headless: no display, no window, said so"
wineserver -k 2>/dev/null
wineserver -w

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

# Until FILE has a line matching PATTERN (grep -E), for up to 30 s while process PID runs.
await() {
    for _ in $(seq 300); do
        grep -Eq "$2" "$1" && return 0
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    grep -Eq "$2" "$1"
}

# The referee's window: each step after a line on the probe's standard input.
mkfifo "$work/referee.in"
timeout 90 "$wine" "$probe" referee <"$work/referee.in" >"$work/referee.out" 2>"$work/referee.err" &
referee_pid=$!
exec 4>"$work/referee.in"
await "$work/referee.out" "^client" "$referee_pid" || fail "the referee's window did not open"
python3 "$check" boards "$work/referee.out" referee 0 || fail "the referee's window does not start empty"
for turn in 1 2; do
    echo >&4
    await "$work/referee.out" "^drawn $turn" "$referee_pid" || fail "the worker did not draw turn $turn"
    # Turn 2 is drawn over turn 1: only the cells that change are painted.
    python3 "$check" boards "$work/referee.out" referee "$turn" || fail "turn $turn is not shown"
done
echo >&4
box=
for _ in $(seq 100); do
    for id in $(xdotool search --name '^Brickfell$'); do
        eval "$(xdotool getwindowgeometry --shell "$id")"
        [ "$WIDTH" != 531 ] && box=$id && break 2
    done
    sleep 0.1
done
[ -n "$box" ] || fail "no verdict box came up"
eval "$(xdotool getwindowgeometry --shell "$box")"
python3 "$check" ink "$X" "$Y" "$WIDTH" "$HEIGHT" >/dev/null || fail "the verdict box shows no text"
grep -q "^Player 2: lost" "$work/referee.out" || fail "the verdict was not written to standard output"
xdotool key --window "$box" Return 2>/dev/null
await "$work/referee.out" "^verdict dismissed" "$referee_pid" || fail "Return did not dismiss the verdict box"
python3 "$check" boards "$work/referee.out" referee 2 || fail "what the box covered was not painted again"
kill -INT "$referee_pid"
wait "$referee_pid"
rc=$?
referee_pid=
exec 4>&-
[ "$rc" = 0 ] || fail "the referee's probe exited $rc after Ctrl-C"
grep -q "^closed by Ctrl-C" "$work/referee.out" || fail "Ctrl-C did not end the message loop"
echo "window_test: the referee's window showed the worker's boards and the verdict, and Ctrl-C closed it"

# The replay window.
timeout 90 "$wine" "$probe" replay </dev/null >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
await "$work/probe.out" "^synchronized" "$probe_pid"
grep -q "^synchronized on the main thread" "$work/probe.out" ||
    fail "the worker's call did not run on the main thread"
echo "window_test: a worker's call ran on the main thread"

# The timer plays turns 0 to 2 at 8 a second and pauses at the last.
python3 "$check" boards "$work/probe.out" replay 2 15 || fail "the last turn is not shown"

window=$(xdotool search --name '^Brickfell window probe$' | head -n1)
[ -n "$window" ] || fail "no X window with the probe's caption"
xdotool windowfocus --sync "$window" || fail "the window could not be given the focus"
xdotool key Home 2>/dev/null
python3 "$check" boards "$work/probe.out" replay 0 || fail "Home did not go back to turn 0"
xdotool key Right 2>/dev/null
python3 "$check" boards "$work/probe.out" replay 1 || fail "Right did not step to turn 1"
# '+' is typed with Shift on the '=' key of this keyboard, '-' here on the keypad: 8 -> 16 -> 32 -> 16.
xdotool key plus plus KP_Subtract 2>/dev/null

python3 "$check" close "$window" || fail "WM_DELETE_WINDOW could not be sent"
wait "$probe_pid"
rc=$?
probe_pid=
[ "$rc" = 0 ] || fail "the probe exited $rc after its window was closed"
grep -q "^closed at turn 1, paused, 16 turns/s" "$work/probe.out" ||
    fail "the probe did not end at turn 1, paused, 16 turns/s: $(grep '^closed' "$work/probe.out")"
echo "window_test: keys stepped and sped the playback; closing the window ended the message loop"
