#!/usr/bin/env python3
"""Finds an image on a screenshot of GIMP's canvas at 100 % and cuts it out.

usage: canvas.py SHOT.rgb SHOT_WIDTH SOURCE.raw W H          prints X Y of the image
       canvas.py SHOT.rgb SHOT_WIDTH X Y W H OUT.raw        writes the W x H pixels at X, Y

The files hold 8-bit RGB pixels. The image is found by one of its inner rows, away from
the layer's boundary that GIMP draws over its edge, and then checked row by row."""
import sys


def rows(data, width, x, y, w, h):
    stride = width * 3
    return [data[(y + r) * stride + x * 3:(y + r) * stride + (x + w) * 3] for r in range(h)]


def locate(shot, shot_width, source, w, h):
    stride, row = shot_width * 3, 8
    probe = source[(row * w + 4) * 3:(row * w + w - 4) * 3]
    start = shot.find(probe)
    while start >= 0:
        if start % 3 == 0:
            y, x = start // stride - row, (start % stride) // 3 - 4
            inner = rows(shot, shot_width, x + 4, y + 4, w - 8, h - 8)
            if x >= 0 and y >= 0 and all(inner[r] == source[((r + 4) * w + 4) * 3:((r + 4) * w + w - 4) * 3]
                                         for r in range(h - 8)):
                return x, y
        start = shot.find(probe, start + 1)
    return None


def main(argv):
    shot, shot_width = open(argv[1], 'rb').read(), int(argv[2])
    if len(argv) == 6:
        found = locate(shot, shot_width, open(argv[3], 'rb').read(), int(argv[4]), int(argv[5]))
        if found is None:
            print('the image is not on the screen at 100 %', file=sys.stderr)
            return 1
        print(*found)
        return 0
    x, y, w, h = (int(v) for v in argv[3:7])
    with open(argv[7], 'wb') as out:
        out.write(b''.join(rows(shot, shot_width, x, y, w, h)))
    return 0


sys.exit(main(sys.argv))
