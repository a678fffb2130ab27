#!/usr/bin/env python3
"""Helpers of window_test.sh, on the X display named by DISPLAY.

  window_check.py boards PROBE-OUTPUT replay|referee TURN [SECONDS]
      Takes screenshots until that window shows TURN's boards as the probe printed them, cell by cell
      and pixel by pixel, with the form's colour between the boards (and text in the replay window's name
      boxes); exit code 1 with the differences of the last screenshot when it does not within SECONDS.
  window_check.py ink X Y WIDTH HEIGHT
      Exit code 0 when that rectangle of the screen holds dark pixels (text), 1 when it does not.
  window_check.py close WINDOW-ID
      Sends WM_DELETE_WINDOW, as a window manager's close button does.
"""

import ctypes
import re
import subprocess
import sys
import time

# The windows' layouts (src/display/Unit1.cpp, src/viewer/replay_form.cpp), in client coordinates.
CELL = 25
COLUMNS, ROWS = 10, 20
BOARD_LEFT = {1: 8, 2: 272}
BOARD_TOP = {"referee": 8, "replay": 32}
NAME_BOX = {1: (8, 8), 2: (272, 8)}  # the replay window's
NAME_BOX_SIZE = (250, 18)
BLACK, WHITE, FORM = (0, 0, 0), (255, 255, 255), (0xF0, 0xF0, 0xF0)


def screenshot():
    """The root window as (width, height, rgb bytes)."""
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    if not match or match.group(3) != b"255":
        raise SystemExit("window_check: the screenshot is no 8-bit PPM")
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, ppm[match.end():]


def read_probe(path):
    boards, origin = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            words = line.split()
            if len(words) == 4 and words[0] == "board":
                boards[(int(words[1]), int(words[2]))] = words[3].split("/")
            elif len(words) == 3 and words[0] == "client":
                origin = (int(words[1]), int(words[2]))
    if origin is None or not boards:
        raise SystemExit(f"window_check: {path} holds no boards or no client origin")
    return boards, origin


def dark_pixels(shot, left, top, width, height):
    w, h, rgb = shot
    return sum(1 for y in range(max(top, 0), min(top + height, h)) for x in range(max(left, 0), min(left + width, w))
               if rgb[3 * (y * w + x)] < 0x80)


def differences(shot, boards, origin, layout, turn):
    width, height, rgb = shot
    ox, oy = origin

    def pixel(x, y):
        x, y = ox + x, oy + y
        if not (0 <= x < width and 0 <= y < height):
            return None
        i = 3 * (y * width + x)
        return tuple(rgb[i:i + 3])

    found = []
    for p in (1, 2):
        rows = boards[(turn, p)]
        for r in range(ROWS):
            for c in range(COLUMNS):
                want = BLACK if rows[r][c] == "#" else WHITE
                left, top = BOARD_LEFT[p] + CELL * c, BOARD_TOP[layout] + CELL * r
                wrong = [(x, y) for y in range(top, top + CELL) for x in range(left, left + CELL)
                         if pixel(x, y) != want]
                if wrong:
                    x, y = wrong[0]
                    found.append(f"player {p} row {r} column {c}: {len(wrong)} of {CELL * CELL} pixels not "
                                 f"{want}, e.g. {pixel(x, y)} at client ({x}, {y})")
    # Between the boards the form's own colour: the boxes are clipped to their rectangles.
    gap_left = BOARD_LEFT[1] + CELL * COLUMNS
    top = BOARD_TOP[layout]
    gap = [(x, y) for y in range(top, top + CELL * ROWS) for x in range(gap_left, BOARD_LEFT[2])
           if pixel(x, y) != FORM]
    if gap:
        found.append(f"{len(gap)} pixels between the boards are not the form's colour {FORM}")
    if layout == "replay":
        for p in (1, 2):
            left, top = NAME_BOX[p]
            ink = dark_pixels(shot, ox + left, oy + top, *NAME_BOX_SIZE)
            if ink < 20:
                found.append(f"player {p}'s name box shows no text ({ink} dark pixels)")
    return found


def boards_command(probe_output, layout, turn, seconds):
    boards, origin = read_probe(probe_output)
    deadline = time.monotonic() + seconds
    while True:
        found = differences(screenshot(), boards, origin, layout, turn)
        if not found:
            print(f"window_check: turn {turn}'s boards are shown, cell by cell")
            return 0
        if time.monotonic() >= deadline:
            print(f"window_check: turn {turn}'s boards are not what the window shows:", file=sys.stderr)
            for line in found[:20]:
                print("  " + line, file=sys.stderr)
            return 1
        time.sleep(0.2)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_command(window_id):
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise SystemExit("window_check: cannot open the display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window_id
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return 0


def main(argv):
    if len(argv) >= 4 and argv[0] == "boards" and argv[2] in BOARD_TOP:
        return boards_command(argv[1], argv[2], int(argv[3]), float(argv[4]) if len(argv) > 4 else 10.0)
    if len(argv) == 5 and argv[0] == "ink":
        ink = dark_pixels(screenshot(), *(int(a) for a in argv[1:]))
        print(f"window_check: {ink} dark pixels")
        return 0 if ink >= 20 else 1
    if len(argv) == 2 and argv[0] == "close":
        return close_command(int(argv[1], 0))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
