#!/usr/bin/env python3
"""The running program's load with 2, 16 and 64 tracks, measured from outside.

Starts the program under Xvfb on the virtual device the way play_through.py
does, records one take of two seconds in a loop and lets the program save it,
then starts it again on sessions generated from that one: every track holds
the same take. For each session it prints, stopped and then playing:
- the process's share of one core over 15 s, and the GUI thread's
  (/proc/<pid>/stat and /proc/<pid>/task/<pid>/stat);
- the stage's frames a second: the X server's count of the drawings that
  cover the stage (the DAMAGE extension on the main window);
and, while playing, the lag from a key press (up, through XTest) to GET /state
showing the new active track, median and largest of 20 keys, beside the time
GET /state takes alone. The state follows the transport 60 times a second, so
the lag holds up to one sync (16.7 ms) besides the key's own handling.

Not a test: it prints figures beside their goals and decides nothing.

Usage: stage_load.py <korvalin executable>
"""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xclient  # noqa: E402
from play_through import main_playing, record_track_one, wait_for  # noqa: E402

SESSIONS = (2, 16, 64)
SPAN = 15.0  # seconds of each load measurement
SETTLE = 5.0  # seconds after the start before measuring: the start-up's own work is done
KEYS = 20
# The goals: a share of one core, frames a second, milliseconds.
IDLE_GOAL, PLAYING_GOAL, FRAMES_GOAL, LAG_GOAL = 8, 25, 60, 10
# A drawing covers the stage when it spans this much of the window's width and height.
STAGE_SHARE = 0.5


def ticks(path):
    """User and system clock ticks of a process or thread."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime and stime


def stage_frames(areas, width, height):
    """Distinct moments at which a drawing covered the stage."""
    return len({t for t, _, _, w, h in areas if w >= STAGE_SHARE * width and h >= STAGE_SHARE * height})


def window_size(k):
    geometry = k.xdotool("getwindowgeometry", "--shell", k.window)
    values = dict(line.split("=", 1) for line in geometry.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def load(k, display):
    """Process share, GUI thread share (both in % of a core) and stage frames a second."""
    pid = k.process.pid
    paths = (f"/proc/{pid}/stat", f"/proc/{pid}/task/{pid}/stat")
    width, height = window_size(k)
    hz = os.sysconf("SC_CLK_TCK")
    before = [ticks(p) for p in paths]
    began = time.monotonic()
    areas = display.drawn_areas(k.window, SPAN, time.monotonic)
    took = time.monotonic() - began
    after = [ticks(p) for p in paths]
    process, gui = (100 * (a - b) / hz / took for a, b in zip(after, before))
    return process, gui, stage_frames(areas, width, height) / took


def key_lags(k, display):
    """Seconds from each key's arrival at the X server to GET /state showing its effect."""
    lags = []
    for _ in range(KEYS):
        track = k.read_state()["activeTrack"]
        display.key("Up")
        sent = time.monotonic()
        # Asked again at once: a pause between requests would be part of the figure.
        wait_for("the key's new active track",
                 lambda: (k.try_state() or {}).get("activeTrack", track) != track, interval=0)
        lags.append(time.monotonic() - sent)
        time.sleep(0.15)  # apart from the next press by more than the repeat window
    return lags


def state_round_trips(k):
    """Seconds that GET /state takes alone: the part of a key lag that is the asking."""
    trips = []
    for _ in range(KEYS):
        began = time.monotonic()
        k.read_state()
        trips.append(time.monotonic() - began)
        time.sleep(0.15)  # the key lags' pace
    return trips


def milliseconds(seconds):
    return f"median {statistics.median(seconds) * 1000:.1f} ms, max {max(seconds) * 1000:.1f} ms"


def record_template(rig):
    """One track with a looped take, saved by the program as it quits."""
    k = rig.start("template")
    record_track_one(k)
    k.press(["space"], "space to stop the transport", lambda s: not s["playing"])
    k.quit()
    with open(os.path.join(rig.support, "session.json")) as f:
        return json.load(f)


def write_session(rig, template, tracks):
    """The template's track repeated: every per-track list gets its first
    entry again, every track's side A the template's tape file (linked)."""
    session = dict(template, trackCount=tracks, activeTrack=0)
    for key, value in template.items():
        if isinstance(value, list) and len(value) == template["trackCount"]:
            session[key] = [value[0]] * tracks
    # One entry per tape slot, side A's slots first.
    ends = template["writeEnds"]
    session["writeEnds"] = [ends[0]] * tracks + ends[tracks:]
    with open(os.path.join(rig.support, "session.json"), "w") as f:
        json.dump(session, f)
    for name in os.listdir(rig.support):
        if name.startswith("session.tape."):
            os.remove(os.path.join(rig.support, name))
    first = os.path.join(rig.support, "session.tape")
    for t in range(1, tracks):
        os.link(first, os.path.join(rig.support, f"session.tape.{t}"))


def measure(rig, display, tracks):
    k = rig.start(f"tracks-{tracks}")
    try:
        k.until(f"{tracks} tracks restored", lambda s: s["trackCount"] == tracks)
        time.sleep(SETTLE)
        stopped = load(k, display)
        k.press(["space"], "space to start the transport", lambda s: s["playing"])
        playing = load(k, display)
        lags = key_lags(k, display)
        trips = state_round_trips(k)
    finally:
        k.quit()
    for name, (process, gui, frames) in (("stopped", stopped), ("playing", playing)):
        goal = IDLE_GOAL if name == "stopped" else PLAYING_GOAL if tracks == 64 else None
        print(f"{tracks:3} tracks {name:8}: process {process:5.1f} %"
              + (f" (goal <= {goal} %)" if goal else "")
              + f", GUI thread {gui:5.1f} %, {frames:5.1f} frames a second (goal {FRAMES_GOAL})",
              flush=True)
    print(f"{tracks:3} tracks key lag: {milliseconds(lags)} over {len(lags)} keys "
          f"(goal < {LAG_GOAL} ms); GET /state alone: {milliseconds(trips)}", flush=True)


def play(rig):
    template = record_template(rig)
    display = xclient.Display(rig.xvfb.display)
    try:
        for tracks in SESSIONS:
            write_session(rig, template, tracks)
            measure(rig, display, tracks)
    finally:
        display.close()


def main():
    return main_playing(play)

if __name__ == "__main__":
    sys.exit(main())
