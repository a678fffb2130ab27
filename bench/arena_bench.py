#!/usr/bin/env python3
"""What the arena costs and how it scales, measured on the real binaries.

1. Turns per second of one match between two instant bots (bench/instant_bot, which answers at once and
   wakes only for its own messages), 1000 turns a side where start-up no longer counts, with the waits on
   events and, side by side, polling every millisecond (--poll-waits). Then matches of 20 turns a side,
   start-up and shutdown included, in the arena and in the referee (headless, paced). The referee's own
   CPU time (all its threads, not the bots) is sampled from /proc/PID/stat.
2. Instant bots at concurrency 1, 2, 4, ... and the number of cores: how the arena itself scales.
3. Matches per minute with the bundled greedy bots (greedy_bot against itself, the same seeds at every
   level) at the same levels.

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


SQUARES = ["0", "0", "0", "0", "0", "0", "1"]


def arena_turns(build, work, name, args, env=None):
    """Runs the arena; returns (turns per second of match wall time, referee CPU per turn, lines, wall)."""
    out = os.path.join(work, name + ".jsonl")
    if os.path.exists(out):
        os.remove(out)
    wall, cpu = run_sampled([f"{build}/brickfell-arena", "-o", out, *args], work, env)
    lines = results(out)
    turns = sum(line["turns"] for line in lines)
    match_wall = sum(line["wall_s"] for line in lines)
    return turns / match_wall, cpu / turns, lines, wall


def instant_bots(build, work, rounds):
    """One match at a time between bots that answer at once: the referee sets the pace."""
    bot = f"{build}/bench/instant_bot"
    print("Instant bots (bench/instant_bot: squares across the board, 1000 turns a side, then a loss), "
          "concurrency 1, 2 matches (seats swapped)\n")
    print("| Waits | Turns per second | Referee CPU per turn |")
    print("|---|---|---|")
    for label, extra in (("events", []), ("polling every 1 ms (--poll-waits)", ["--poll-waits"])):
        rate, cpu, _, _ = arena_turns(build, work, "instant", ["-j", "1", "-r", "1", "-w", *SQUARES, *extra, bot, bot])
        print(f"| {label} | {rate:.0f} | {cpu * 1e6:.0f} µs |")
    print()

    # A short match with start-up and shutdown, in the arena and in the paced referee.
    env = dict(os.environ, INSTANT_TURNS="20")
    rate, cpu, lines, _ = arena_turns(build, work, "short", ["-j", "1", "-r", str(rounds), "-w", *SQUARES, bot, bot],
                                      env)
    per_match = sum(line["wall_s"] for line in lines) / len(lines)
    turns = sum(line["turns"] for line in lines) // len(lines)
    print(f"Matches of {turns} turns, start-up and shutdown included\n")
    print("| Runner | Wall per match | Turns per second | Referee CPU per turn |")
    print("|---|---|---|---|")
    print(f"| brickfell-arena, concurrency 1 | {per_match * 1000:.0f} ms | {rate:.0f} | {cpu * 1e6:.0f} µs |")
    env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    runs = [run_sampled([f"{build}/brickfell", bot, bot, *SQUARES, "1"], work, env) for _ in range(3)]
    per_match = sum(w for w, _ in runs) / len(runs)
    print(f"| brickfell (headless, paced) | {per_match * 1000:.0f} ms | {turns / per_match:.1f} "
          f"| {sum(c for _, c in runs) / len(runs) / turns * 1e6:.0f} µs |")
    print()


def instant_scaling(build, work, levels):
    """Many matches at once between instant bots: what the arena itself scales to."""
    bot = f"{build}/bench/instant_bot"
    env = dict(os.environ, INSTANT_TURNS="200")
    rows = []
    for level in levels:
        _, _, lines, wall = arena_turns(build, work, f"instant-{level}",
                                        ["-j", str(level), "-r", str(2 * level), "-w", *SQUARES, bot, bot], env)
        turns = sum(line["turns"] for line in lines)
        rows.append((level, len(lines), wall, turns / wall))
    base = rows[0][3]
    print("Instant bots, 200 turns a side per match, 4 matches per unit of concurrency\n")
    print("| Concurrency | Matches | Wall | Turns per second, all matches | Speed-up | Of linear |")
    print("|---|---|---|---|---|---|")
    for level, matches, wall, rate in rows:
        print(f"| {level} | {matches} | {wall:.2f} s | {rate:.0f} | {rate / base:.2f} | {rate / base / level:.0%} |")
    print()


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
        instant_scaling(build, work, levels)
        scaling(build, work, options.rounds, levels)
        if options.disk:
            scaling(build, work, options.rounds, levels, os.path.join(work, "matches"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
