#!/usr/bin/env python3
"""Korvalin played for a long time: recording, overdubbing and adding tracks
on a timer, the way play_through.py starts and drives it.

Usage: soak.py <korvalin executable> [minutes, default 30]

Prints at the end:
- xruns: cycles the virtual device's clock dropped, read from the output
  file's length against the time the program ran;
- the peak resident memory (VmHWM);
- the largest main-thread dispatch lag, measured as the time from a key
  press to GET /state showing its effect (an upper bound: it includes the
  state's 60 Hz sync).
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from play_through import SKIPPED, Failure, Rig, tools_missing  # noqa: E402

ROUND = 10.0  # seconds of one round: a take, an overdub or a new track
MAX_TRACKS = 8


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def output_clock(k):
    """(wall time, seconds in the output file) taken as the file's header
    changes, so that its quarter-second flushes do not blur the count."""
    last = k.output_seconds()
    while (now := k.output_seconds()) == last:
        time.sleep(0.002)  # paces the checks only
    return time.monotonic(), now


def timed_press(k, chords, what, predicate):
    began = time.monotonic()
    state = k.press(chords, what, predicate)
    return state, time.monotonic() - began


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    if tools_missing(False):
        return SKIPPED
    minutes = float(sys.argv[2]) if len(sys.argv) == 3 else 30
    rig = Rig(os.path.abspath(sys.argv[1]), None)
    worst_lag, rounds = 0.0, 0
    try:
        rig.configure()
        k = rig.start("soak")
        began, first_played = output_clock(k)
        k.press(["space"], "space to start the transport", lambda s: s["playing"])
        k.press(["bracketleft", "r"], "recording", lambda s: s["recording"])
        time.sleep(4)  # the soak's rhythm: it measures, it decides nothing
        k.press(["r", "bracketright"], "the loop", lambda s: s["loopActive"])
        while time.monotonic() - began < minutes * 60:
            rounds += 1
            state = k.read_state()
            if rounds % 3 == 0 and state["trackCount"] < MAX_TRACKS:
                count = state["trackCount"]
                _, lag = timed_press(k, ["ctrl+Down"], "a new track",
                                     lambda s: s["trackCount"] == count + 1)
            else:
                _, lag = timed_press(k, ["r"], "recording", lambda s: s["recording"])
            worst_lag = max(worst_lag, lag)
            time.sleep(ROUND / 2)
            if k.read_state()["recording"]:
                _, lag = timed_press(k, ["r"], "the take's end", lambda s: not s["recording"])
                worst_lag = max(worst_lag, lag)
            time.sleep(ROUND / 2)
            print(f"round {rounds}: {k.read_state()['trackCount']} tracks, "
                  f"{peak_resident_kib(k.process.pid) // 1024} MiB peak", flush=True)
        ended, last_played = output_clock(k)
        ran, played = ended - began, last_played - first_played
        peak = peak_resident_kib(k.process.pid)
        cycle = 128 / 48000  # the default buffer size at the device's rate
        xruns = max(0, round((ran - played) / cycle))
        took = k.quit()
        print(f"soak: {ran / 60:.1f} min, {rounds} rounds")
        print(f"xruns (dropped cycles): {xruns} ({max(ran - played, 0):.3f} s of {ran:.0f} s)")
        print(f"peak resident memory: {peak / 1024:.1f} MiB")
        print(f"largest key-to-state lag: {worst_lag * 1000:.0f} ms")
        print(f"SIGTERM: quit in {took:.2f} s")
        shutil.rmtree(rig.folder, ignore_errors=True)  # the output file grows by 23 MB a minute
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}; kept {rig.folder}")
        return 1
    finally:
        rig.close()


if __name__ == "__main__":
    sys.exit(main())
