#!/usr/bin/env bash
# Plays one seeded headless match between two bundled bots with the Linux build and the same match with
# the Windows build under Wine, and fails unless both give the same verdict, standard error, exit code
# and replay (every piece, move, board and status), byte for byte.
#
#   tests/windows/same_match.sh [NATIVE_BUILD [WINDOWS_BUILD]]     (default: build, build-windows)
#
# SEED and WEIGHTS in the environment choose another match (default: seed 9, weights 1 1 1 3 3 1 1, a
# 64-turn match with garbage sent both ways); KEEP=1 keeps the two runs' folders and says where. WINEPREFIX
# is used as it is set. Exit code 77 (ctest's SKIP_RETURN_CODE) when wine or either build's programs are
# missing, with the reason.
#
# What is left out of the comparison, and why:
# - CR before LF: the Windows C runtime writes "\n" on standard output and error as CR LF;
# - in the replay, the start time, the players' paths, and each player's reply and CPU times: the clock
#   and the paths differ by nature (and under Wine a player's CPU time is its main thread's alone);
# - on the Windows side's standard error, the line that says no window could be made: there is no X
#   server for Wine here, and the Windows referee cannot be told to play headless by the environment.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=$(realpath -m "${1:-$root/build}")
windows=$(realpath -m "${2:-$root/build-windows}")
seed=${SEED:-9}
read -r -a weights <<<"${WEIGHTS:-1 1 1 3 3 1 1}"
bots=(lookahead_bot greedy_bot)

skip() {
    echo "same_match: skipped: $*" >&2
    exit 77
}
command -v wine >/dev/null || skip "wine is not installed"
for program in "$native/brickfell" "${bots[@]/#/$native/players/}"; do
    [ -x "$program" ] || skip "no $program (build natively first)"
done
for program in "$windows/brickfell.exe" "${bots[@]/#/$windows/players/}"; do
    program=${program%.exe}.exe
    [ -f "$program" ] || skip "no $program (./scripts/build-windows.sh first)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/same-match-XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
    echo "same_match: the runs are kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
mkdir "$work/linux" "$work/windows"

# Each referee runs in a folder of its own (it makes communication/ there), with no display.
(
    cd "$work/linux"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY BRICKFELL_REPLAY=replay.jsonl timeout 300 "$native/brickfell" \
        "$native/players/${bots[0]}" "$native/players/${bots[1]}" "${weights[@]}" "$seed" \
        >stdout 2>stderr </dev/null || status=$?
    echo "$status" >status
)
(
    cd "$work/windows"
    # The referee starts the bots by their Windows paths, as given: Z: is Wine's drive for /. (Not asked
    # of winepath: a wineserver it started would hold the $(...) pipe open.)
    folder="Z:${windows//\//\\}"
    p1="$folder\\players\\${bots[0]}.exe"
    p2="$folder\\players\\${bots[1]}.exe"
    # Once a program's last thread is gone, Wine may end its process with SIGKILL before it has finished
    # exiting (here once in 40 runs, eight at a time), so what `wine` exits with is not always the
    # referee's exit code. cmd, its parent here, writes down the one Windows gives it. (A batch file, since
    # quotes do not pass through wine's command line to cmd; a % in a path is doubled for it, and the
    # redirection comes first, or "echo 0>exit-code" would redirect stream 0.)
    printf '@"%s" "%s" "%s" %s\r\n@>exit-code echo %%errorlevel%%\r\n' "${folder//%/%%}\\brickfell.exe" \
        "${p1//%/%%}" "${p2//%/%%}" "${weights[*]} $seed" >run.cmd
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY BRICKFELL_REPLAY=replay.jsonl WINEDEBUG=-all timeout 300 \
        wine cmd /c run.cmd >stdout 2>stderr </dev/null || status=$?
    if [ -s exit-code ]; then
        tr -d '\r\n' <exit-code >status
        echo >>status
    else
        echo "none written (wine cmd exited with $status)" >status
    fi
)

normal_replay() {
    sed -e 's/"started":"[^"]*",//' -e 's/,\{0,1\}"path":"[^"]*"//g' \
        -e 's/"replyUs":[0-9]*,\{0,1\}//g' -e 's/,\{0,1\}"cpuUs":[0-9]*//g' "$1"
}
normal_text() { sed -e 's/\r$//' "$1"; }
no_window_line='brickfell: no display (no window could be made); playing without a window'


failed=0
compare() {
    local what=$1 linux=$2 windows=$3
    if ! diff -u --label "linux $what" --label "windows $what" "$linux" "$windows" >"$work/diff"; then
        echo "same_match: the $what differs:" >&2
        head -n 40 "$work/diff" >&2
        failed=1
    fi
}
for side in linux windows; do
    normal_text "$work/$side/stdout" >"$work/$side.stdout"
    normal_text "$work/$side/stderr" >"$work/$side.stderr"
    if [ "$side" = windows ] && grep -qxF "$no_window_line" "$work/$side.stderr"; then
        echo "same_match: left out of the Windows standard error: \"$no_window_line\"" >&2
        grep -vxF "$no_window_line" "$work/$side.stderr" >"$work/$side.stderr.kept" || true
        mv "$work/$side.stderr.kept" "$work/$side.stderr"
    fi
    if [ -s "$work/$side/replay.jsonl" ]; then
        normal_replay "$work/$side/replay.jsonl" >"$work/$side.replay"
    else
        echo "same_match: the $side referee wrote no replay" >&2
        failed=1
        : >"$work/$side.replay"
    fi
done
compare "exit code" "$work/linux/status" "$work/windows/status"
compare "standard output" "$work/linux.stdout" "$work/windows.stdout"
compare "standard error" "$work/linux.stderr" "$work/windows.stderr"
compare "replay" "$work/linux.replay" "$work/windows.replay"

# A match that ended before any play would agree trivially: both sides must have played it out.
turns=$(grep -c '"type":"turn"' "$work/linux.replay" || true)
if ! grep -q '^Player 1: \(still alive\|lost\)$' "$work/linux.stdout" || [ "$turns" -lt 10 ]; then
    echo "same_match: the Linux match was not played out ($turns turns):" >&2
    cat "$work/linux.stdout" "$work/linux.stderr" >&2
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "same_match: seed $seed, weights ${weights[*]}: $((turns - 1)) turns, the same verdict, output and" \
    "replay on Linux and under Wine"
echo "  $(tr '\n' ' ' <"$work/linux.stdout")"
