#!/usr/bin/env python3
"""Writes the cursor kit's gem atlas: the pointer's four tones and 33 frames
(32 turning, 1 still) of a small pixel-art gem, "0" for empty cells and "1"
to "4" for the tones, darkest first.

    python3 scripts/gem-atlas.py > KorvalinDesktopKit/KorvalinDesktopKit_KorvalinDesktopKit.bundle/guidance-gem.json
"""
import json
import math

SIZE = 32
TURN_FRAMES = 32
PALETTE = [[66, 54, 20], [143, 117, 43], [255, 209, 77], [255, 228, 151]]


def frame(angle):
    cells = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = (x + 0.5 - SIZE / 2) / (SIZE / 2), (y + 0.5 - SIZE / 2) / (SIZE / 2)
            width = 1 - abs(dy)  # a diamond outline
            if abs(dx) > width * 0.9:
                row.append("0")
                continue
            # Facets: the horizontal position on the turning body picks a facet,
            # lit by its angle to a light at the upper left.
            u = math.asin(max(-1.0, min(1.0, dx / max(width * 0.9, 1e-6))))
            facet = math.floor((u + angle) / (math.pi / 4))
            light = (math.cos(facet * math.pi / 4 - 0.8) + 1) / 2 - 0.2 * dy
            row.append(str(1 + max(0, min(3, int(light * 3.99)))))
        cells.append("".join(row))
    return "".join(cells)


frames = [frame(2 * math.pi * i / TURN_FRAMES) for i in range(TURN_FRAMES)] + [frame(0.7)]
print(json.dumps({"size": SIZE, "turnFrames": TURN_FRAMES, "stillFrame": TURN_FRAMES,
                  "palette": PALETTE, "frames": frames}))
