"""Holds a screenshot of the main window against the stage rendered offscreen:
both are averaged over square blocks, so that the thin edges that shimmer
from frame to frame count little, while a lane, a waveform or a label that is
missing or misplaced changes whole blocks."""

import os
import re

import xwdimage

VIEW_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                           "KorvalinMode", "KRStageView.h")


def read_ppm(path):
    """A binary PPM (P6, 8 bits a channel), as Qt writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    rows = [[tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]
    return xwdimage.Image(width, height, rows)


def stage_header_height():
    """The height of the stage view's header, between the menu bar and the
    stage, as the view declares it (kHeaderHeight)."""
    with open(VIEW_HEADER) as f:
        found = re.search(r"\bkHeaderHeight = (\d+);", f.read())
    if not found:
        raise ValueError(f"{VIEW_HEADER}: no kHeaderHeight")
    return int(found.group(1))


def menu_bar_height(image):
    """The height of a window's menu bar: the bar is light, the stage dark, so
    the stage starts at the first mostly dark row."""
    for y, row in enumerate(image.pixels):
        if sum(1 for pixel in row if sum(pixel) < 240) > len(row) // 2:
            return y
    raise ValueError("no dark stage below the menu bar")


def below_menu_bar(image):
    """The part of a window's picture under its menu bar."""
    y = menu_bar_height(image)
    return xwdimage.Image(image.width, image.height - y, image.pixels[y:])


def _block_means(image, block):
    means = {}
    for by in range(image.height // block):
        for bx in range(image.width // block):
            sums = [0, 0, 0]
            for y in range(by * block, (by + 1) * block):
                for pixel in image.pixels[y][bx * block:(bx + 1) * block]:
                    for c in range(3):
                        sums[c] += pixel[c]
            means[(bx, by)] = [s / (block * block) for s in sums]
    return means


def differing_blocks(a, b, block=5, threshold=24):
    """The blocks (column, row) whose mean colours differ by more than
    threshold in a channel, and the number of blocks compared."""
    if (a.width, a.height) != (b.width, b.height):
        raise ValueError(f"sizes differ: {a.width}x{a.height} and {b.width}x{b.height}")
    ma, mb = _block_means(a, block), _block_means(b, block)
    differing = [key for key in ma
                 if max(abs(x - y) for x, y in zip(ma[key], mb[key])) > threshold]
    return differing, len(ma)
