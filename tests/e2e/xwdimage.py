"""Reads the X window dumps of xwd (24-bit TrueColor, 32 bits a pixel) and
finds the waveform lanes of the main window in them."""

import struct


class Image:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels  # rows of (r, g, b)

    def at(self, x, y):
        return self.pixels[y][x]


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack_from(">25I", data)
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colors = fields[19]
    if bits_per_pixel != 32:
        raise ValueError(f"{path}: {bits_per_pixel} bits a pixel not read")
    offset = header_size + 12 * colors
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = struct.unpack_from(f"{order}{width}I", data, offset + y * bytes_per_line)
        rows.append([((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) for p in line])
    return Image(width, height, rows)


def _bright(pixel):
    return max(pixel) >= 140  # lane backgrounds stay far darker


def waveform_lanes(image, min_height=20):
    """Bands of rows that hold waveform pixels, top to bottom, each as the
    number of its columns with a waveform pixel. The window's edges (meters,
    side bars) are left out; a band lower than min_height is text."""
    x0, x1 = image.width // 10, image.width * 9 // 10
    rows = [any(_bright(image.at(x, y)) for x in range(x0, x1)) for y in range(image.height)]
    bands, start = [], None
    for y, bright in enumerate(rows + [False]):
        if bright and start is None:
            start = y
        elif not bright and start is not None:
            bands.append((start, y))
            start = None
    lanes = []
    for top, bottom in bands:
        if bottom - top < min_height:
            continue
        columns = sum(1 for x in range(x0, x1)
                      if any(_bright(image.at(x, y)) for y in range(top, bottom)))
        lanes.append(columns)
    return lanes
