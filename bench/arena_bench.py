#!/usr/bin/env python3
"""What the arena costs and how it scales, measured on the real binaries.

1. Turns per second of one match between two instant bots: scripted players that answer every piece at
   once with the same move (a bar at columns 3-6; only bars are dealt, so every match lasts 21 turns).
   The arena plays them at concurrency 1; the same match is then played by the referee, headless. For
   each, the wall time per match (start-up and shutdown included) and the referee's own CPU time (all
   its threads, not the bots), sampled from /proc/PID/stat. Then a match of 1000 turns in the arena,
   where start-up no longer counts.
2. Matches per minute with the bundled greedy bots (greedy_bot against itself, the same seeds at every
   level) at concurrency 1, 2, 4, ... and the number of cores.

usage: bench/arena_bench.py [BUILD_DIR] [--rounds N] [--instant-rounds N] [--disk]
    --rounds N          seeds for the scaling runs (default: 2 x cores; each seed is 2 matches)
    --instant-rounds N  seeds for the instant-bot run (default 25)
    --disk              also run the scaling on the temporary folder's file system instead of /dev/shm
Prints Markdown tables.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")


def own_cpu(pid):
    """User + system seconds of all threads of pid, not its children; None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def run_sampled(args, cwd, env=None):
    """Runs a command; returns (wall seconds, its own CPU seconds as last seen before it exited)."""
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    last = [0.0]

    def sample():
        while proc.poll() is None:
            cpu = own_cpu(proc.pid)
            if cpu is not None:
                last[0] = cpu
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, err = proc.communicate()
    wall = time.monotonic() - start
    sampler.join()
    if proc.returncode != 0:
        sys.exit(f"{args[0]} failed ({proc.returncode}): {err.decode(errors='replace')}")
    return wall, last[0]


def results(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def instant_bots(build, work, rounds):
    bot = os.path.join(work, "instant.sh")
    with open(bot, "w") as f:
        f.write(f"#!/bin/sh\nexec {build}/fixtures/scripted_player --move 1 3\n")
    os.chmod(bot, 0o755)
    weights = ["1", "0", "0", "0", "0", "0", "0"]
    out = os.path.join(work, "instant.jsonl")
    if os.path.exists(out):
        os.remove(out)
    wall, cpu = run_sampled([f"{build}/brickfell-arena", "-j", "1", "-r", str(rounds), "-o", out, "-w", *weights,
                             bot, bot], work)
    lines = results(out)
    turns = sum(line["turns"] for line in lines)
    match_wall = sum(line["wall_s"] for line in lines)
    print(f"Instant bots, {len(lines)} matches of {turns // len(lines)} turns\n")
    print("| Runner | Wall per match | Turns per second | Referee CPU per turn |")
    print("|---|---|---|---|")
    print(f"| brickfell-arena, concurrency 1 | {match_wall / len(lines) * 1000:.0f} ms | {turns / match_wall:.0f} "
          f"| {cpu / turns * 1e6:.0f} µs |")

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    runs = [run_sampled([f"{build}/brickfell", bot, bot, *weights, "1"], work, env) for _ in range(3)]
    per_match = sum(w for w, _ in runs) / len(runs)
    referee_turns = turns // len(lines)
    print(f"| brickfell (headless, paced) | {per_match * 1000:.0f} ms | {referee_turns / per_match:.1f} "
          f"| {sum(c for _, c in runs) / len(runs) / referee_turns * 1e6:.0f} µs |")
    print(f"\nArena run: {wall:.2f} s wall for {len(lines)} matches, referee CPU {cpu:.2f} s in all.\n")

    # A long match, so that start-up and shutdown do not count: only squares are dealt and both bots lay
    # them across the board, clearing two rows every five turns, for 1000 turns; then they lose.
    long_bot = os.path.join(work, "long.sh")
    moves = " ".join(f"--move 0 {c}" for _ in range(200) for c in (0, 2, 4, 6, 8))
    with open(long_bot, "w") as f:
        f.write(f"#!/bin/sh\nexec {build}/fixtures/scripted_player {moves}\n")
    os.chmod(long_bot, 0o755)
    out = os.path.join(work, "long.jsonl")
    wall, cpu = run_sampled([f"{build}/brickfell-arena", "-j", "1", "-r", "1", "-o", out,
                             "-w", "0", "0", "0", "0", "0", "0", "1", long_bot, long_bot], work)
    lines = results(out)
    turns = sum(line["turns"] for line in lines)
    match_wall = sum(line["wall_s"] for line in lines)
    bot_cpu = sum(p["cpu_s"] for line in lines for p in line["players"]) / (2 * turns)
    print(f"Instant bots, {len(lines)} matches of {turns // len(lines)} turns, arena at concurrency 1: "
          f"{turns / match_wall:.0f} turns per second, referee CPU {cpu / turns * 1e6:.0f} µs per turn, "
          f"each bot {bot_cpu * 1e6:.0f} µs per turn.\n")


def scaling(build, work, rounds, levels, workdir=None):
    bot = f"{build}/players/greedy_bot"
    rows = []
    for level in levels:
        out = os.path.join(work, f"greedy-{level}.jsonl")
        if os.path.exists(out):
            os.remove(out)
        args = [f"{build}/brickfell-arena", "-j", str(level), "-r", str(rounds), "-o", out, bot, bot]
        if workdir:
            args += ["--workdir", workdir]
        wall, _ = run_sampled(args, work)
        lines = results(out)
        turns = sum(line["turns"] for line in lines) / len(lines)
        match_wall = sum(line["wall_s"] for line in lines) / len(lines)
        rows.append((level, len(lines), wall, len(lines) / wall * 60, turns, match_wall))
    base = rows[0][3]
    where = "disk (--workdir on the temporary folder)" if workdir else "default (/dev/shm)"
    print(f"greedy_bot against greedy_bot, {rows[0][1]} matches per level, match folders: {where}\n")
    print("| Concurrency | Wall | Matches per minute | Speed-up | Mean turns | Mean wall per match |")
    print("|---|---|---|---|---|---|")
    for level, _, wall, per_minute, turns, match_wall in rows:
        print(f"| {level} | {wall:.1f} s | {per_minute:.0f} | {per_minute / base:.2f} | {turns:.0f} "
              f"| {match_wall:.2f} s |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    cores = os.cpu_count() or 1
    parser.add_argument("--rounds", type=int, default=2 * cores)
    parser.add_argument("--instant-rounds", type=int, default=25)
    parser.add_argument("--disk", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    levels = []
    level = 1
    while level < cores:
        levels.append(level)
        level *= 2
    levels.append(cores)

    print(f"{cores} cores, load average {os.getloadavg()[0]:.1f} at start\n")
    work = tempfile.mkdtemp(prefix="brickfell-arena-bench-")
    try:
        instant_bots(build, work, options.instant_rounds)
        scaling(build, work, options.rounds, levels)
        if options.disk:
            scaling(build, work, options.rounds, levels, os.path.join(work, "matches"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
