#!/usr/bin/env python3
"""What one turn costs the referee beyond its own pacing, measured on the real binary.

Only kind 0 is dealt and two instant scripted players lay a bar at columns 3-6 every turn: the match
lasts exactly 21 turns and 231 drop steps of 10 ms, with no row ever cleared. A second match ends after
its first turn (player 2 sends a bad rotation; player 1's bar still falls its 21 steps). The difference
between the two, divided by the 20 turns between them, leaves out start-up and shutdown:
  - referee CPU: all threads of the referee (not the players), from /proc/PID/schedstat;
  - wall beyond pacing: wall time less the 210 drop steps' 10 ms sleeps, which includes waiting for
    the players (they poll every millisecond, as the referee does).
Runs headless, and in a window under an Xvfb of its own when Xvfb is installed.

usage: bench/turn_cost.py [BUILD_DIR] [RUNS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def schedstat_seconds(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def play(build, env, moves2):
    work = tempfile.mkdtemp(prefix="brickfell-turn-cost-")
    try:
        bots = []
        for name, move in (("p1", "1 3"), ("p2", moves2)):
            path = os.path.join(work, name + ".sh")
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\nexec {build}/fixtures/scripted_player --move {move}\n")
            os.chmod(path, 0o755)
            bots.append(path)
        out_path = os.path.join(work, "out")
        with open(out_path, "w") as out:
            start = time.monotonic()
            proc = subprocess.Popen([f"{build}/brickfell", *bots, "1000", "0", "0", "0", "0", "0", "0", "1"],
                                    cwd=work, env=env, stdout=out, stderr=subprocess.DEVNULL)
            cpu, wall = 0.0, 0.0
            while proc.poll() is None:
                try:
                    cpu = schedstat_seconds(proc.pid)
                except OSError:
                    pass
                with open(out_path) as f:
                    if f.read().count("\n") == 3 and wall == 0.0:
                        wall = time.monotonic() - start
                        if env.get("DISPLAY"):
                            proc.terminate()  # the verdict box would wait for a key
                time.sleep(0.002)
            if wall == 0.0:  # headless, the referee can print the verdict and exit between two looks
                wall = time.monotonic() - start
        return cpu, wall
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(label, build, env, runs):
    per_turn = []
    for _ in range(runs):
        long_cpu, long_wall = play(build, env, "1 3")
        short_cpu, short_wall = play(build, env, "9 0")
        per_turn.append(((long_cpu - short_cpu) / 20 * 1000, (long_wall - short_wall - 2.10) / 20 * 1000))
    cpu = sorted(p[0] for p in per_turn)[runs // 2]
    wall = sorted(p[1] for p in per_turn)[runs // 2]
    print(f"{label:8}  referee CPU {cpu:5.2f} ms/turn   wall beyond pacing {wall:5.2f} ms/turn   (median of {runs})")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    measure("headless", build, env, runs)
    if shutil.which("Xvfb"):
        # Xvfb picks a free display and writes its number once it accepts connections.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            with os.fdopen(read_end) as f:
                display = f.readline().strip()
            if display:
                measure("window", build, {**env, "DISPLAY": ":" + display}, runs)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
