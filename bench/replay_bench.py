#!/usr/bin/env python3
"""What recording replays costs an arena match, measured on the real binaries.

Matches between two instant bots (bench/instant_bot: answers at once, squares only, INSTANT_TURNS turns
a side, then a loss), one at a time, played with and without --replays, the two alternating so that
the machine's drift falls on both alike. Reports the median wall time per match from the result lines
(start of the bots to their reaping), the ratio, and the replay's size per turn.

usage: bench/replay_bench.py [BUILD_DIR] [--rounds N] [--repeats N] [--turns N]
Prints a Markdown table.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile

SQUARES = ["0", "0", "0", "0", "0", "0", "1"]


def run(build, work, rounds, turns, replays):
    results = os.path.join(work, "results.jsonl")
    if os.path.exists(results):
        os.remove(results)
    bot = f"{build}/bench/instant_bot"
    args = [f"{build}/brickfell-arena", "-j", "1", "-r", str(rounds), "-w", *SQUARES, "-o", results, bot, bot]
    if replays:
        args += ["--replays", os.path.join(work, "replays")]
    env = dict(os.environ, INSTANT_TURNS=str(turns))
    subprocess.run(args, cwd=work, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(results) as f:
        lines = [json.loads(line) for line in f]
    return [line["wall_s"] for line in lines], lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=5, help="seeds per run (2 matches each)")
    parser.add_argument("--repeats", type=int, default=6, help="runs of each kind, alternating")
    parser.add_argument("--turns", type=int, default=1000, help="turns a side before the bots give up")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    plain, recorded, sizes = [], [], []
    with tempfile.TemporaryDirectory(prefix="brickfell-replay-bench-") as work:
        for _ in range(options.repeats):
            walls, _ = run(build, work, options.rounds, options.turns, False)
            plain += walls
            walls, lines = run(build, work, options.rounds, options.turns, True)
            recorded += walls
            for line in lines:
                sizes.append(os.path.getsize(line["replay"]) / (line["turns"] + 1))
    a, b = statistics.median(plain), statistics.median(recorded)
    print(f"| Instant-bot match, {options.turns} turns a side | median wall per match | matches |")
    print("|---|---|---|")
    print(f"| without `--replays` | {a * 1000:.1f} ms | {len(plain)} |")
    print(f"| with `--replays` | {b * 1000:.1f} ms ({(b / a - 1) * 100:+.1f}%) | {len(recorded)} |")
    print(f"\nReplay size: {statistics.median(sizes):.0f} bytes per turn (median), "
          f"{statistics.median(sizes) * 200 / 1024:.0f} KiB for 200 turns")


if __name__ == "__main__":
    main()
