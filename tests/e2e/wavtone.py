"""Reads the program's output WAV file while it grows, and measures tones in it."""

import math
import struct

HEADER_BYTES = 44  # the virtual device writes a plain 44-byte float header


def output_frames(path):
    """Frames the header says the file holds so far, and the sample rate."""
    with open(path, "rb") as f:
        header = f.read(HEADER_BYTES)
    channels, rate = struct.unpack_from("<HI", header, 22)
    data_bytes = struct.unpack_from("<I", header, 40)[0]
    return data_bytes // (4 * channels), rate


def output_tail(path, seconds):
    """The left channel of the last `seconds` the header covers."""
    with open(path, "rb") as f:
        header = f.read(HEADER_BYTES)
        channels, rate = struct.unpack_from("<HI", header, 22)
        frames = struct.unpack_from("<I", header, 40)[0] // (4 * channels)
        take = min(frames, int(seconds * rate))
        f.seek(HEADER_BYTES + (frames - take) * 4 * channels)
        data = f.read(take * 4 * channels)
    return rate, list(struct.unpack(f"<{take * channels}f", data)[::channels])


def tone_rms(samples, rate, hz):
    """RMS level of the samples' component at hz (Goertzel); none in no samples,
    as when the output file's header does not count any yet."""
    if not samples:
        return 0.0
    coeff = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coeff * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return math.sqrt(max(power, 0.0)) * math.sqrt(2) / len(samples)


def loudest_window(samples, rate, hz, window=0.1):
    """The highest tone_rms at hz over windows of `window` seconds, half overlapping.
    Short windows read a tone at its level even when the virtual devices' two
    clocks, drifting under load, pitch a take by a hertz or two."""
    size = int(window * rate)
    starts = range(0, max(len(samples) - size, 0) + 1, size // 2)
    return max((tone_rms(samples[s:s + size], rate, hz) for s in starts), default=0.0)


def db(level, reference):
    return 20 * math.log10(level / reference) if level > 0 else -math.inf
