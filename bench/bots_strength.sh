#!/usr/bin/env bash
# Strength of the bundled bots: each pairing plays the same fixed seeds through the real referee, headless,
# each match in a folder of its own, several at once. The bots' sides alternate with the seed. A match
# still running after CAP seconds is stopped and counted as "no decision" (the referee, sent SIGTERM,
# ends both bots and gives no verdict).
#
#   bench/bots_strength.sh [BUILD_DIR]        (default: build/)
#   env: SEEDS=30 JOBS=14 CAP=300 WEIGHTS="100 100 100 100 100 100 100" PAIRS="greedy_bot:random_bot ..."
#
# Prints one Markdown table row per pairing: wins of each bot, matches both lost, no decision, mean and
# longest match in turns, and, from the kit bots' verification log, the garbage lines each received per
# match, each one's CPU time per turn and any disagreement between a bot's board model and the referee.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(cd "${1:-$ROOT/build}" && pwd)"
SEEDS="${SEEDS:-30}"
JOBS="${JOBS:-14}"
CAP="${CAP:-300}"
WEIGHTS="${WEIGHTS:-100 100 100 100 100 100 100}"
PAIRS="${PAIRS:-greedy_bot:random_bot lookahead_bot:greedy_bot lookahead_bot:random_bot starter_bot.py:random_bot}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/brickfell-strength-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# One match: PAIR SEED -> a line "PAIR SEED OUTCOME TURNS CPU_A_US CPU_B_US MISMATCHES GARBAGE_A GARBAGE_B"
# (CPU per turn, -1 for a bot that writes no log; garbage lines received).
play() {
    local pair="$1" seed="$2" a="${1%%:*}" b="${1##*:}"
    local dir="$WORK/$pair-$seed" first second
    mkdir -p "$dir"
    if ((seed % 2 == 0)); then first="$a" second="$b"; else first="$b" second="$a"; fi
    # shellcheck disable=SC2086
    (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY BRICKFELL_VERIFY_LOG="$dir/verify.log" \
        timeout -k 10 "$CAP" "$BUILD_DIR/brickfell" "$BUILD_DIR/players/$first" "$BUILD_DIR/players/$second" \
        $WEIGHTS "$seed" >"$dir/verdict" 2>"$dir/stderr") || true
    local p1 p2 outcome
    p1="$(sed -n 's/^Player 1: //p' "$dir/verdict")"
    p2="$(sed -n 's/^Player 2: //p' "$dir/verdict")"
    if [[ -z "$p1" ]]; then
        outcome=none
    elif [[ "$p1" == "still alive" && "$p2" != "still alive" ]]; then
        outcome="$first"
    elif [[ "$p2" == "still alive" && "$p1" != "still alive" ]]; then
        outcome="$second"
    else
        outcome=both
    fi
    [[ "$outcome" == "$a" ]] && outcome=A
    [[ "$outcome" == "$b" ]] && outcome=B
    touch "$dir/verify.log"
    awk -v pair="$pair" -v seed="$seed" -v a="$a" -v b="$b" -v outcome="$outcome" '
        { turn[$1] = $3; cpu[$1] = $4; if ($3 > turns) turns = $3 }
        $5 == "ok" { garbage[$1] += $6 }
        $5 == "MISMATCH" { bad++ }
        END {
            ca = turn[a] ? cpu[a] / turn[a] : -1; cb = turn[b] ? cpu[b] / turn[b] : -1
            printf "%s %s %s %d %.0f %.0f %d %d %d\n", pair, seed, outcome, turns, ca, cb, bad,
                   garbage[a], garbage[b]
        }' "$dir/verify.log"
}
export -f play
export WORK BUILD_DIR CAP WEIGHTS

# shellcheck disable=SC2016  # $0 and $1 are play's arguments, expanded by the inner shell
for pair in $PAIRS; do
    for ((seed = 1; seed <= SEEDS; seed++)); do echo "$pair $seed"; done
done | xargs -P "$JOBS" -n 2 bash -c 'play "$0" "$1"' >"$WORK/results"

echo "Weights $WEIGHTS, seeds 1..$SEEDS, cap ${CAP} s per match."
echo
echo "| A | B | A won | B won | both out | no decision | mean turns | longest | garbage to A | garbage to B | CPU µs/turn A | CPU µs/turn B | model mismatches |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for pair in $PAIRS; do
    awk -v pair="$pair" '
        # Bots without the kit write no log: their CPU time is not known.
        function Cpu(total, turns) { return total < 0 ? "-" : sprintf("%.0f", total / turns) }
        $1 == pair {
            n++; count[$3]++; turns += $4; if ($4 > longest) longest = $4
            ca += $5 * $4; cb += $6 * $4; bad += $7; ga += $8; gb += $9
        }
        END {
            split(pair, name, ":")
            printf "| %s | %s | %d | %d | %d | %d | %.0f | %d | %.1f | %.1f | %s | %s | %d |\n", name[1], name[2],
                   count["A"], count["B"], count["both"], count["none"], turns / n, longest, ga / n, gb / n,
                   Cpu(ca, turns), Cpu(cb, turns), bad
        }' "$WORK/results"
done
