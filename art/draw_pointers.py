#!/usr/bin/env python3
"""Draws the two pointer images that ship beside the program.

HAND-M.CUR: the hand shown over push buttons (a Windows cursor file, hot spot at the tip
of the index finger). drag.ico: the pointer of a row being dragged in the document list
(a Windows icon file). Both are 32 x 32 pixels, 32-bit with alpha plus the 1-bit mask
that older readers expect.

Run it from this folder to draw them again: python3 draw_pointers.py
"""

import struct
from pathlib import Path

SIZE = 32

# One character per pixel; missing pixels are transparent.
COLOURS = {
    "#": (0, 0, 0, 255),
    ".": (255, 255, 255, 255),
    "g": (150, 150, 150, 255),
    "b": (30, 90, 200, 255),
    "s": (0, 0, 0, 90),  # soft shadow
}

HAND = [
    "      ##",
    "     #..#",
    "     #..#",
    "     #..#",
    "     #..#",
    "     #..###",
    "     #..#..###",
    "     #..#..#..###",
    "     #..#..#..#..#",
    "  ## #..#..#..#..#s",
    " #..##..#..#..#..#s",
    " #...#...........#s",
    "  #..............#s",
    "  #..............#s",
    "   #.............#s",
    "   #............#s",
    "    #...........#s",
    "    #..........#s",
    "     #.........#s",
    "     #.........#s",
    "     ###########s",
    "      sssssssssss",
]
HAND_HOT_SPOT = (6, 0)

DRAG = [
    "##########",
    "#........##",
    "#........#.#",
    "#........#..#",
    "#........####",
    "#...........#",
    "#.gggggg....#",
    "#...........#",
    "#.ggggggggg.#",
    "#...........#",
    "#.gggggggg..#",
    "#...........#",
    "#.ggggggg...#",
    "#...........#",
    "#.ggggggggg.#",
    "#...........#",
    "#############",
    "",
    "            bb",
    "           bbbb",
    "          bbbbbb",
    "       b    bb    b",
    "      bb    bb    bb",
    "     bbbbbbbbbbbbbbbb",
    "     bbbbbbbbbbbbbbbb",
    "      bb    bb    bb",
    "       b    bb    b",
    "          bbbbbb",
    "           bbbb",
    "            bb",
]


def pixels(art):
    grid = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y, row in enumerate(art):
        for x, ch in enumerate(row):
            if ch != " ":
                grid[y][x] = COLOURS[ch]
    return grid


def image_bytes(grid):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(grid):  # bottom-up
        bits = 0
        for x, (r, g, b, a) in enumerate(row):
            colour += bytes((b, g, r, a))
            if a == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    return header + bytes(colour) + bytes(mask)


def write(path, kind, grid, hot_spot=(0, 0)):
    data = image_bytes(grid)
    # For a cursor (kind 2) the two words after the reserved byte hold the hot spot; an
    # icon (kind 1) keeps planes and bit count there.
    word1, word2 = hot_spot if kind == 2 else (1, 32)
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, word1, word2, len(data), 6 + 16)
    Path(path).write_bytes(directory + entry + data)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    write(here / "HAND-M.CUR", 2, pixels(HAND), HAND_HOT_SPOT)
    write(here / "drag.ico", 1, pixels(DRAG))
