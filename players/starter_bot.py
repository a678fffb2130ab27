#!/usr/bin/env python3
r"""A Brickfell bot in one file, Python standard library only: a starting point for your own.

The referee starts this program with no arguments in its own working directory and talks to it
through two files in ./communication, named after this process's id:

  <pid>.in   written by the referee: "k\r\n" (a piece kind 0..6) at each turn, or, in answer to a
             board request, 200 characters '0'/'1' (row 0 is the top row, then left to right).
             The referee rewrites this file in place and never erases it.
  <pid>.out  written by the bot: "1\n" ready (once, at start), "2\nROT\nCOL\n" a move (ROT counter-
             clockwise quarter turns 0..3, COL the leftmost column 0..10-width), "3\nW\n" a board
             request (W = 0 own board, 1 the opponent's). The referee erases it once read; write the
             next message only after that.

This bot asks for its own board at every turn and puts the piece where the board scores best.
"""
import ctypes
import os
import select
import time

FOLDER = "communication"
IN_FILE = f"{FOLDER}/{os.getpid()}.in"
OUT_FILE = f"{FOLDER}/{os.getpid()}.out"
TEMP_FILE = f"{FOLDER}/{os.getpid()}.out-writing"
REFEREE = os.getppid()
WIDTH, HEIGHT = 10, 20

# The seven base pieces, top row first.
PIECES = [
    ["X", "X", "X", "X"],
    ["XX", "X.", "X."],
    ["X.", "X.", "XX"],
    [".X", "XX", "X."],
    ["X.", "XX", ".X"],
    ["X.", "XX", "X."],
    ["XX", "XX"],
]


def rotate(shape):
    """One quarter turn counter-clockwise: the rightmost column becomes the top row."""
    return ["".join(row[c] for row in shape) for c in reversed(range(len(shape[0])))]


class Waker:
    """Sleeps until the referee writes the .in file, or half a second has passed.

    Every wakeup costs CPU time, which the referee counts against the bot: waking every millisecond
    to look would use most of the budget. Linux's inotify wakes us when the file is written; where it
    is missing, this falls back to naps of a few milliseconds.
    """

    IN_CLOSE_WRITE = 0x8

    def __init__(self):
        try:
            self.libc = ctypes.CDLL(None, use_errno=True)
            self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        except (OSError, AttributeError):
            self.fd = -1
        self.watching = False

    def wait(self):
        if os.getppid() != REFEREE:  # the referee is gone: so is the match
            raise SystemExit(0)
        if not self.watching and self.fd >= 0:  # the .in appears with the first piece
            watch = self.libc.inotify_add_watch(self.fd, IN_FILE.encode(), self.IN_CLOSE_WRITE)
            self.watching = watch >= 0
        if not self.watching:
            time.sleep(0.004)
            return
        select.select([self.fd], [], [], 0.5)
        try:
            os.read(self.fd, 4096)  # the events themselves do not matter
        except BlockingIOError:
            pass


WAKER = Waker()


def send(text):
    while os.path.exists(OUT_FILE):  # the referee has not taken the last message yet
        WAKER.wait()
    with open(TEMP_FILE, "w") as f:
        f.write(text)
    os.replace(TEMP_FILE, OUT_FILE)  # a rename: the referee never reads half a message


def receive(is_complete):
    """Waits until the .in file holds a complete message of the kind expected.

    The file can be caught empty or half written. This bot asks for its board between any two
    pieces, so the file alternates between a piece and a dump, and a complete message of the kind
    expected is always the new one. A bot that skips the request sees the same piece kind twice in a
    row: it must also watch the file's modification time (the C++ kit does).
    """
    while True:
        try:
            with open(IN_FILE, newline="") as f:  # newline="" keeps the CR of "k\r\n"
                text = f.read()
            if is_complete(text):
                return text
        except OSError:
            pass
        WAKER.wait()


def is_piece(text):
    return len(text) == 3 and text[0] in "0123456" and text[1:] == "\r\n"


def is_board(text):
    return len(text) == WIDTH * HEIGHT and set(text) <= {"0", "1"}


def drop(board, shape, column):
    """The board after dropping the shape from above at the column, and whether that loses.

    The piece falls one row at a time and stops as soon as it would overlap a filled cell or leave
    the board; cells still above row 0 lose the match. Full rows are then removed."""
    cells = [(r, c) for r, row in enumerate(shape) for c, ch in enumerate(row) if ch == "X"]
    height = len(shape)

    def fits(bottom):  # bottom: the board row of the piece's bottom row
        for r, c in cells:
            row = bottom - (height - 1) + r
            if row >= HEIGHT or (row >= 0 and board[row][column + c]):
                return False
        return True

    bottom = -1
    while fits(bottom + 1):
        bottom += 1
    if bottom < height - 1:
        return board, True
    board = [row[:] for row in board]
    for r, c in cells:
        board[bottom - (height - 1) + r][column + c] = 1
    kept = [row for row in board if not all(row)]
    cleared = HEIGHT - len(kept)
    return [[0] * WIDTH for _ in range(cleared)] + kept, False


def score(board):
    """Higher is better: low columns, few holes, a flat surface. Tune these to taste."""
    heights, holes = [], 0
    for column in zip(*board):  # the board's columns, top to bottom
        top = column.index(1) if 1 in column else HEIGHT
        heights.append(HEIGHT - top)
        holes += column.count(0) - top  # empty cells under the column's top
    bumpiness = sum(abs(a - b) for a, b in zip(heights, heights[1:]))
    return -0.51 * sum(heights) - 0.36 * holes - 0.18 * bumpiness


def choose(board, kind):
    """The (rotation, column) whose resulting board scores best."""
    best, best_score = (0, 0), None
    shape, seen = PIECES[kind], []
    for rotation in range(4):
        if shape not in seen:  # some shapes look the same turned twice or four times
            seen.append(shape)
            for column in range(WIDTH - len(shape[0]) + 1):
                after, lost = drop(board, shape, column)
                value = -1e9 if lost else score(after)
                if best_score is None or value > best_score:
                    best, best_score = (rotation, column), value
        shape = rotate(shape)
    return best


def main():
    send("1\n")
    while True:
        kind = int(receive(is_piece)[0])
        send("3\n0\n")
        dump = receive(is_board)
        board = [[int(ch) for ch in dump[r * WIDTH:(r + 1) * WIDTH]] for r in range(HEIGHT)]
        rotation, column = choose(board, kind)
        send(f"2\n{rotation}\n{column}\n")


if __name__ == "__main__":
    main()
