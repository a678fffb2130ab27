#!/usr/bin/env python3
"""Soak: many seeded headless matches back to back, in one working folder, each by a new referee.

For every match it records the referee's peak and current resident memory (VmHWM, VmRSS) and its open
descriptors, sampled every few milliseconds while it runs: the first sample once both bots are running and
the last one before it exits. After every match it checks that no process is left in the working folder
and that the folder holds nothing but the message files of that match's two bots.

    bench/soak.py [--build BUILD_DIR] [--matches 50] [--pairs greedy_bot:random_bot,random_bot:random_bot]

Bots are named relative to BUILD_DIR/players (or given as paths). Prints one Markdown table row per match
and a summary; exits with 1 when a figure grew from the first match to the last, or something was left.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MESSAGE_FILE = re.compile(r"^(\d+)\.(in|out)$")
SAMPLE_EVERY_S = 0.005
WINDOW = 10  # samples


def settled(samples):
    """The fewest descriptors and the latest memory figures of a run of samples."""
    if not samples:
        return None
    return {"fds": min(s["fds"] for s in samples), "hwm": samples[-1]["hwm"], "rss": samples[-1]["rss"]}


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                fields[name] = int(value.split()[0])
    return fields


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as listing:
            found += [int(child) for child in listing.read().split()]
    return found


def sample(pid):
    """The referee's figures now, or None once it is gone."""
    try:
        fields = status_fields(pid)
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        kids = children(pid)
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    if "VmHWM" not in fields:
        return None  # a zombie: the figures are gone
    return {"hwm": fields["VmHWM"], "rss": fields["VmRSS"], "fds": fds, "children": kids}


def processes_in(folder):
    """Processes whose working directory is the folder (the bots, and anything they left running)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/cwd") == folder:
                found.append(int(entry))
        except OSError:
            pass
    return found


def stray_files(folder, bots):
    """Everything in the folder but communication/ and its message files of these bots."""
    stray = []
    for name in os.listdir(folder):
        if name != "communication":
            stray.append(name)
    messages = os.path.join(folder, "communication")
    for name in os.listdir(messages) if os.path.isdir(messages) else []:
        match = MESSAGE_FILE.match(name)
        if not match or int(match.group(1)) not in bots:
            stray.append("communication/" + name)
    return stray


def play(referee, bots, weights, seed, folder, logs):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with open(os.path.join(logs, "stdout"), "w+") as out, open(os.path.join(logs, "stderr"), "w+") as err:
        start = time.monotonic()
        process = subprocess.Popen([referee, *bots, *weights, str(seed)], cwd=folder, env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        # A .out is open for a few microseconds per poll: the fewest descriptors of several samples is the
        # count between polls.
        opening, closing = [], []
        players = set()
        peak_children = 0
        while process.poll() is None:
            now = sample(process.pid)
            if now is not None:
                players.update(now["children"])
                peak_children = max(peak_children, len(now["children"]))
                if len(now["children"]) >= 2 and len(opening) < WINDOW:
                    opening.append(now)
                closing = (closing + [now])[-WINDOW:]
            time.sleep(SAMPLE_EVERY_S)
        seconds = time.monotonic() - start
        out.seek(0)
        verdict = out.read()
        err.seek(0)
        errors = err.read()
    statuses = re.findall(r"^Player \d: (.*)$", verdict, re.M)
    return {
        "seconds": seconds,
        "exit": process.returncode,
        "verdict": " / ".join(statuses) if len(statuses) == 2 else "no verdict",
        "stderr": errors.strip(),
        "first": settled(opening),
        "last": settled(closing),
        "bots": players,
        "peak_children": peak_children,
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--matches", type=int, default=50)
    parser.add_argument("--pairs", default="greedy_bot:random_bot,random_bot:random_bot")
    parser.add_argument("--weights", default="100 100 100 100 100 100 100")
    parser.add_argument("--first-seed", type=int, default=1)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    referee = os.path.join(build, "brickfell")
    pairs = []
    for pair in args.pairs.split(","):
        pairs.append([bot if "/" in bot else os.path.join(build, "players", bot) for bot in pair.split(":")])
    for path in [referee] + [bot for pair in pairs for bot in pair]:
        if not os.access(path, os.X_OK):
            sys.exit(f"soak: {path} is not there; build first")

    work = tempfile.mkdtemp(prefix="brickfell-soak-")
    folder = os.path.join(work, "match")
    logs = os.path.join(work, "logs")
    os.mkdir(folder)
    os.mkdir(logs)
    rows = []
    problems = []
    try:
        print("| match | bots | seed | s | verdict | fds first | fds last | VmHWM KB | VmRSS KB first | VmRSS KB last "
              "| left running | stray files |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for index in range(args.matches):
            bots = pairs[index % len(pairs)]
            seed = args.first_seed + index
            result = play(referee, bots, args.weights.split(), seed, folder, logs)
            left = []
            deadline = time.monotonic() + 2
            while True:
                left = processes_in(folder)
                if not left or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            stray = stray_files(folder, result["bots"])
            first, last = result["first"] or {}, result["last"] or {}
            row = {
                "fds_first": first.get("fds", -1),
                "fds_last": last.get("fds", -1),
                "hwm": last.get("hwm", -1),
                "rss_first": first.get("rss", -1),
                "rss": last.get("rss", -1),
            }
            rows.append(row)
            names = ":".join(os.path.basename(bot) for bot in bots)
            print(f"| {index + 1} | {names} | {seed} | {result['seconds']:.1f} | {result['verdict']} | "
                  f"{row['fds_first']} | {row['fds_last']} | {row['hwm']} | {row['rss_first']} | {row['rss']} | "
                  f"{len(left)} | {', '.join(stray) or '-'} |", flush=True)
            if result["exit"] != 0 or result["verdict"] == "no verdict":
                problems.append(f"match {index + 1}: exit code {result['exit']}, {result['verdict']}: "
                                f"{result['stderr']}")
            if left:
                problems.append(f"match {index + 1}: processes left running: {left}")
                for pid in left:
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            if stray:
                problems.append(f"match {index + 1}: stray files: {stray}")
            if result["peak_children"] > 2:
                problems.append(f"match {index + 1}: the referee had {result['peak_children']} children")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if rows:
        first, last = rows[0], rows[-1]
        fds = sorted({row["fds_last"] for row in rows})
        hwms = [row["hwm"] for row in rows]
        print()
        print(f"{len(rows)} matches. Descriptors near the end of a match: {', '.join(map(str, fds))}. "
              f"VmHWM: {min(hwms)}..{max(hwms)} KB (first {first['hwm']}, last {last['hwm']}).")
        if last["fds_last"] > first["fds_last"]:
            problems.append(f"descriptors grew from {first['fds_last']} to {last['fds_last']}")
        if max(hwms) > 1.25 * min(hwms):
            problems.append(f"peak memory varies from {min(hwms)} to {max(hwms)} KB")
    for problem in problems:
        print("PROBLEM:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
