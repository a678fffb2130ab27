#!/usr/bin/env python3
"""How long `brickfell-arena report` takes over a large results file.

A two-bot schedule of N matches is made real by playing only its first seat-swapped pair (--shard
0/(N/2)); those two result lines are then copied for every match of the schedule, each with its own
index, round and seed, into one file, which the report reads back whole.

usage: bench/report_bench.py [BUILD_DIR] [--lines N]
"""
import argparse
import json
import os
import subprocess
import tempfile
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--lines", type=int, default=1_000_000)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    rounds = options.lines // 2
    with tempfile.TemporaryDirectory(prefix="brickfell-report-bench-") as work:
        seed_file = os.path.join(work, "pair.jsonl")
        bots = [f"{build}/players/greedy_bot", f"{build}/players/lookahead_bot"]
        subprocess.run([f"{build}/brickfell-arena", "-r", str(rounds), "--shard", f"0/{rounds}", "-o", seed_file,
                        *bots], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(seed_file) as f:
            pair = sorted((json.loads(line) for line in f), key=lambda line: line["match"])
        big = os.path.join(work, "big.jsonl")
        with open(big, "w") as out:
            for r in range(rounds):
                for line in pair:
                    line["match"] = 2 * r + line["match"] % 2
                    line["round"] = r
                    line["seed"] = 1 + r
                    line["shard"] = "0/1"
                    out.write(json.dumps(line, separators=(",", ":")) + "\n")
        size = os.path.getsize(big)
        start = time.monotonic()
        done = subprocess.run([f"{build}/brickfell-arena", "report", big], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            raise SystemExit(f"report failed ({done.returncode}): {done.stderr}")
        print(f"| `brickfell-arena report`, {2 * rounds:,} result lines ({size / 2**20:.0f} MiB) | "
              f"{seconds:.2f} s ({seconds / (2 * rounds) * 1e6:.2f} µs a line) | `bench/report_bench.py build` |")


if __name__ == "__main__":
    main()
